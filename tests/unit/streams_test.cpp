// The shared pieces of every long-lived request: the demultiplexer of the
// engine's framed output and the runner that gives a request a connection
// of its own, against byte splits and the faults of a scripted engine.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_engine.h"
#include "support/log_capture.h"
#include "transport/demultiplex.h"
#include "transport/stream.h"
#include "vazivedereziv/connection.h"

namespace {

using vazivedereziv::detail::BodyPieces;
using vazivedereziv::detail::Demultiplexer;
using vazivedereziv::detail::kMaxFramePiece;
using vazivedereziv::detail::run_stream;
using vazivedereziv::detail::Silence;
using vazivedereziv::detail::StreamEnd;
using vaztest::FakeEngine;
using vaztest::Reply;

typedef std::pair<StdStream, std::string> Piece;
typedef std::vector<Piece> Pieces;

// One frame as the engine writes it.
std::string frame(uint8_t stream, const std::string& payload) {
  const uint32_t size = static_cast<uint32_t>(payload.size());
  std::string header(8, '\0');
  header[0] = static_cast<char>(stream);
  header[4] = static_cast<char>(size >> 24);
  header[5] = static_cast<char>(size >> 16);
  header[6] = static_cast<char>(size >> 8);
  header[7] = static_cast<char>(size);
  return header + payload;
}

std::string frames(const Pieces& pieces) {
  std::string bytes;
  for (const Piece& piece : pieces) bytes += frame(static_cast<uint8_t>(piece.first), piece.second);
  return bytes;
}

// Feeds bytes in reads of `split` bytes and records what comes out.
struct Demuxed {
  Pieces pieces;
  bool fed_all = true;
  bool between_frames = false;
  bool garbage = false;
};

Demuxed demux(const std::string& bytes, std::size_t split, std::size_t stop_after = SIZE_MAX) {
  Demuxed out;
  Demultiplexer demultiplexer([&out, stop_after](StdStream stream, const char* data, std::size_t size) {
    out.pieces.emplace_back(stream, std::string(data, size));
    return out.pieces.size() < stop_after;
  });
  for (std::size_t at = 0; at < bytes.size() && out.fed_all; at += split) {
    out.fed_all = demultiplexer.feed(bytes.data() + at, std::min(split, bytes.size() - at));
  }
  out.between_frames = demultiplexer.between_frames();
  out.garbage = demultiplexer.garbage();
  return out;
}

// ------------------------------------------------------------ demultiplexer

TEST(Demultiplexer, FramesComeOutWholeAndInOrderHoweverTheReadsSplitThem) {
  const Pieces written = {{StdStream::out, "first line\n"},
                          {StdStream::err, "an error\n"},
                          {StdStream::out, std::string(300, 'x')},
                          {StdStream::in, "typed"},
                          {StdStream::err, "last\n"}};
  const std::string bytes = frames(written);
  // Every read size from one byte (every header split across reads) to all
  // at once.
  for (std::size_t split = 1; split <= bytes.size(); ++split) {
    const Demuxed out = demux(bytes, split);
    EXPECT_EQ(out.pieces, written) << "reads of " << split << " bytes";
    EXPECT_TRUE(out.fed_all);
    EXPECT_TRUE(out.between_frames);
  }
}

TEST(Demultiplexer, EmptyFramesCarryNothing) {
  const std::string bytes = frame(1, "") + frame(2, "e") + frame(1, "");
  const Demuxed out = demux(bytes, 3);
  EXPECT_EQ(out.pieces, (Pieces{{StdStream::err, "e"}}));
  EXPECT_TRUE(out.between_frames);
}

TEST(Demultiplexer, AFrameLongerThanThePieceLimitComesOutInBoundedPieces) {
  std::string payload;
  for (std::size_t i = 0; payload.size() < 3 * kMaxFramePiece + 123; ++i) payload += std::to_string(i);
  const std::string bytes = frame(2, payload) + frame(1, "after");
  for (const std::size_t split : {std::size_t(1000), kMaxFramePiece - 1, bytes.size()}) {
    const Demuxed out = demux(bytes, split);
    std::string joined;
    for (std::size_t i = 0; i + 1 < out.pieces.size(); ++i) {
      EXPECT_EQ(out.pieces[i].first, StdStream::err);
      EXPECT_LE(out.pieces[i].second.size(), kMaxFramePiece);
      joined += out.pieces[i].second;
    }
    EXPECT_EQ(joined, payload) << "reads of " << split;
    EXPECT_EQ(out.pieces.back(), Piece(StdStream::out, "after"));
  }
}

TEST(Demultiplexer, AHeaderThatIsNoFrameHeaderStopsAfterTheGoodFrames) {
  const std::string good = frame(1, "good\n");
  struct Case {
    const char* what;
    std::string header;
  };
  const std::vector<Case> cases = {
      {"stream byte 3", std::string("\x03\0\0\0\0\0\0\x01", 8)},
      {"stream byte 'H' (raw text)", "HTTP/1.1"},
      {"padding byte set", std::string("\x01\0\x01\0\0\0\0\x01", 8)},
      {"last padding byte set", std::string("\x02\0\0\x07\0\0\0\x01", 8)},
  };
  for (const Case& c : cases) {
    const Demuxed out = demux(good + c.header + "x" + good, 4);
    EXPECT_EQ(out.pieces, (Pieces{{StdStream::out, "good\n"}})) << c.what;
    EXPECT_FALSE(out.fed_all) << c.what;
    EXPECT_TRUE(out.garbage) << c.what;
  }
}

TEST(Demultiplexer, AStreamCutInsideAFrameIsNotBetweenFrames) {
  const std::string bytes = frame(1, "0123456789");
  for (const std::size_t cut : {std::size_t(3), std::size_t(8), std::size_t(12)}) {
    const Demuxed out = demux(bytes.substr(0, cut), 1);
    EXPECT_FALSE(out.between_frames) << "cut after " << cut << " bytes";
    EXPECT_TRUE(out.pieces.empty()) << "a cut frame is not handed out as if whole";
  }
}

TEST(Demultiplexer, PiecesReturningFalseStopIt) {
  const std::string bytes = frames({{StdStream::out, "a"}, {StdStream::out, "b"}, {StdStream::out, "c"}});
  const Demuxed out = demux(bytes, bytes.size(), 1);
  EXPECT_EQ(out.pieces, (Pieces{{StdStream::out, "a"}}));
  EXPECT_FALSE(out.fed_all);
  EXPECT_FALSE(out.garbage);
}

// ------------------------------------------------------------ stream runner

class StreamRunner : public ::testing::Test {
 protected:
  StreamRunner() : engine_(new FakeEngine(VAZTEST_FAKE_SOCKET)) { error_.code = 777; }

  HTTPRequest request() const {
    HTTPRequest request;
    request.path = "/containers/web/logs";
    request.query["follow"] = "1";
    return request;
  }

  StreamEnd run(Silence silence = Silence::kLimited, std::size_t stop_after = SIZE_MAX) {
    BodyPieces pieces = [this, stop_after](const char* data, std::size_t size) {
      received_.emplace_back(data, size);
      return received_.size() < stop_after;
    };
    return run_stream(request(), {200}, silence, pieces, error_);
  }

  std::string joined() const {
    std::string all;
    for (const std::string& piece : received_) all += piece;
    return all;
  }

  std::unique_ptr<FakeEngine> engine_;
  std::vector<std::string> received_;
  DockerError error_;
};

TEST_F(StreamRunner, FeedsTheBodyInOrderAndLeavesTheRecordUntouched) {
  engine_->expect(Reply::chunked(200, {"one ", "two ", "three"}, "text/plain").in_pieces(5));
  EXPECT_EQ(run(), StreamEnd::kEnded);
  EXPECT_EQ(joined(), "one two three");
  EXPECT_EQ(error_.code, 777);
  ASSERT_EQ(engine_->requests().size(), 1u);
  EXPECT_EQ(engine_->requests()[0],
            "GET /containers/web/logs?follow=1 HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(StreamRunner, EachRunHasAConnectionOfItsOwn) {
  engine_->expect(Reply::chunked(200, {"a"}, "text/plain"));
  engine_->expect(Reply::chunked(200, {"b"}, "text/plain"));
  EXPECT_EQ(run(), StreamEnd::kEnded);
  EXPECT_EQ(run(), StreamEnd::kEnded);
  EXPECT_EQ(joined(), "ab");
  EXPECT_EQ(engine_->connections(), 2);
}

TEST_F(StreamRunner, ARefusedStatusFillsTheRecordAndFeedsNothing) {
  engine_->expect(Reply::with_status(404, R"({"message":"No such container: web"})"));
  EXPECT_EQ(run(), StreamEnd::kFailed);
  EXPECT_TRUE(received_.empty());
  EXPECT_EQ(error_.code, 404);
  EXPECT_EQ(error_.message, R"({"message":"No such container: web"})");
}

TEST_F(StreamRunner, EndsOfAStreamThatIsNoSuccess) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* what;
    Reply reply;
    Silence silence;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"closed mid-body", Reply::raw(head + "5\r\nhello\r\n5\r\nwor").close_after(head.size() + 13),
       Silence::kQuietAfterHead, "the engine closed the stream before its end"},
      {"closed before the head", Reply::raw(head).close_after(10), Silence::kQuietAfterHead,
       "the engine closed the stream before its end"},
      {"silent mid-body", Reply::raw(head + "5\r\nhello\r\n").silence_after(head.size() + 10),
       Silence::kLimited, "the engine fell silent past the receive limit"},
      {"silent before the head", Reply::raw(head).silence_after(0), Silence::kQuietAfterHead,
       "the engine fell silent past the receive limit"},
      {"not HTTP", Reply::raw("SSH-2.0-OpenSSH_9.2\r\n\r\n").then_close(), Silence::kLimited,
       "the engine's reply is not HTTP"},
  };
  for (const Case& c : cases) {
    engine_.reset();
    engine_.reset(new FakeEngine(VAZTEST_FAKE_SOCKET));
    engine_->expect(c.reply);
    error_ = DockerError();
    EXPECT_EQ(run(c.silence), StreamEnd::kFailed) << c.what;
    EXPECT_EQ(error_.code, 0) << c.what;
    EXPECT_EQ(error_.message, c.text) << c.what;
  }
}

TEST_F(StreamRunner, AQuietStreamMayStaySilentPastTheLimitOnceItsHeadArrived) {
  Reply reply = Reply::chunked(200, {"early", "late"}, "text/plain");
  // The head and the first chunk, then a pause longer than the limit.
  const std::size_t first = reply.bytes().find("early\r\n") + 7;
  engine_->expect(reply.in_pieces(first).pause_between(VAZTEST_FAKE_RECEIVE_MS + 700));
  EXPECT_EQ(run(Silence::kQuietAfterHead), StreamEnd::kEnded);
  EXPECT_EQ(joined(), "earlylate");
}

TEST_F(StreamRunner, PiecesReturningFalseEndAStreamThatNeverEnds) {
  engine_->expect(Reply::raw("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n")
                      .then_endless(std::string(4096, 'y')));
  EXPECT_EQ(run(Silence::kQuietAfterHead, 3), StreamEnd::kStopped);
  EXPECT_EQ(received_.size(), 3u);
  EXPECT_EQ(error_.code, 777);
}

TEST_F(StreamRunner, AThrowingCallbackStopsTheStreamWith599) {
  vaztest::LogCapture log;
  engine_->expect(Reply::chunked(200, {"a", "b"}, "text/plain").in_pieces(40).pause_between(50));
  BodyPieces pieces = [](const char*, std::size_t) -> bool { throw std::runtime_error("display gone"); };
  EXPECT_EQ(run_stream(request(), {200}, Silence::kLimited, pieces, error_), StreamEnd::kFailed);
  EXPECT_EQ(error_.code, 599);
  EXPECT_EQ(error_.message, "stream stopped: the callback threw an exception");
  EXPECT_TRUE(log.has("stream stopped: the callback threw an exception"));
}

TEST_F(StreamRunner, NoEngineIsCode0) {
  engine_.reset();
  EXPECT_EQ(run(), StreamEnd::kFailed);
  EXPECT_EQ(error_.code, 0);
  EXPECT_EQ(error_.message, "cannot connect to the engine");
}

}  // namespace
