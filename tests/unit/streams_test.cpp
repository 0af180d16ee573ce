// The shared pieces of every long-lived request: the demultiplexer of the
// engine's framed output and the runner that gives a request a connection
// of its own, against byte splits and the faults of a scripted engine.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/optional.hpp>
#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>
#include <json/reader.h>

#include "support/fake_engine.h"
#include "support/frames.h"
#include "support/log_capture.h"
#include "transport/demultiplex.h"
#include "transport/stream.h"
#include "vazivedereziv/vazivedereziv.h"

namespace {

using vazivedereziv::detail::BodyPieces;
using vazivedereziv::detail::Demultiplexer;
using vazivedereziv::detail::run_stream;
using vazivedereziv::detail::Silence;
using vazivedereziv::detail::StreamEnd;
using vaztest::FakeEngine;
using vaztest::frame;
using vaztest::Piece;
using vaztest::Pieces;
using vaztest::Reply;

// Builds the bytes an engine would send for these pieces, one frame per piece in the same order.
// The enum value of each piece's stream is written as the frame's stream byte, so a round trip
// through the demultiplexer can be compared with the original list directly.
std::string frames(const Pieces& pieces) {
  std::string bytes;
  for (const Piece& piece : pieces) bytes += frame(static_cast<uint8_t>(piece.first), piece.second);
  return bytes;
}

// The piece limit of the demultiplexers made here: small, so that frames
// beyond it stay quick to build.
constexpr std::size_t kMaxFramePiece = 65536;

// Feeds bytes in reads of `split` bytes and records what comes out.
struct Demuxed {
  Pieces pieces;
  // Stays true until a feed() returns false, whether the callback stopped it or the input was bad;
  // `garbage` tells the two apart. With no input at all, feed() is not called and this remains
  // true.
  bool fed_all = true;
  bool between_frames = false;
  bool garbage = false;
};

// Runs one demultiplexer over the bytes and takes its final state only after the feeding has
// ended. `split` must be at least 1, since the loop advances by it. The piece that reaches
// `stop_after` is still recorded before the callback returns false, so a limit of 1 yields one
// piece, not none.
Demuxed demux(const std::string& bytes, std::size_t split, std::size_t stop_after = SIZE_MAX) {
  Demuxed out;
  Demultiplexer demultiplexer([&out, stop_after](StdStream stream, const char* data, std::size_t size) {
    out.pieces.emplace_back(stream, std::string(data, size));
    return out.pieces.size() < stop_after;
  }, kMaxFramePiece);
  // The loop ends as soon as a feed is refused, so the state read below is the one at the refusal.
  // The last read is shortened to what is left: 10 bytes with a split of 4 are fed as 4, 4 and 2.
  for (std::size_t at = 0; at < bytes.size() && out.fed_all; at += split) {
    out.fed_all = demultiplexer.feed(bytes.data() + at, std::min(split, bytes.size() - at));
  }
  out.between_frames = demultiplexer.between_frames();
  out.garbage = demultiplexer.garbage();
  return out;
}

// ------------------------------------------------------------ demultiplexer

TEST(Demultiplexer, FramesComeOutWholeAndInOrderHoweverTheReadsSplitThem) {
  // The payloads are all far below kMaxFramePiece, so each frame must come out as exactly one
  // piece even when it arrives a byte at a time. The 300-byte payload needs more than one byte of
  // the length field.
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
  // An empty frame is a bare header. The last one matters for between_frames(): once its header is
  // complete there is no payload to wait for, so the stream must count as ended cleanly.
  const std::string bytes = frame(1, "") + frame(2, "e") + frame(1, "");
  const Demuxed out = demux(bytes, 3);
  EXPECT_EQ(out.pieces, (Pieces{{StdStream::err, "e"}}));
  EXPECT_TRUE(out.between_frames);
}

TEST(Demultiplexer, AFrameLongerThanThePieceLimitComesOutInBoundedPieces) {
  std::string payload;
  // Counting numbers are written one after another instead of one repeated character, so a piece
  // that was lost, doubled or swapped would change the joined text and not merely its length.
  for (std::size_t i = 0; payload.size() < 3 * kMaxFramePiece + 123; ++i) payload += std::to_string(i);
  const std::string bytes = frame(2, payload) + frame(1, "after");
  // The reads are well below the piece limit, one byte short of it so that reads and pieces drift
  // apart, and everything at once, where a single feed must hand out several pieces.
  for (const std::size_t split : {std::size_t(1000), kMaxFramePiece - 1, bytes.size()}) {
    const Demuxed out = demux(bytes, split);
    std::string joined;
    // The last piece is left out because it belongs to the following "after" frame, checked below.
    // Writing the condition as i + 1 < size() avoids the unsigned wrap that size() - 1 would have
    // on an empty list.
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
  // A header is one stream byte, three zero bytes and a four-byte big-endian length. The literals
  // holding zero bytes pass their length explicitly, because std::string would otherwise stop at
  // the first zero. Stream byte 3 is absent here since it has a meaning of its own, tested below.
  const std::vector<Case> cases = {
      {"stream byte 4", std::string("\x04\0\0\0\0\0\0\x01", 8)},
      {"stream byte 'H' (raw text)", "HTTP/1.1"},
      {"padding byte set", std::string("\x01\0\x01\0\0\0\0\x01", 8)},
      {"last padding byte set", std::string("\x02\0\0\x07\0\0\0\x01", 8)},
  };
  for (const Case& c : cases) {
    // The bad header is followed by a payload byte and another good frame. With a length of 1 the
    // stream would line up again right after the "x", so getting one piece proves that the
    // demultiplexer does not resume after a bad header.
    const Demuxed out = demux(good + c.header + "x" + good, 4);
    EXPECT_EQ(out.pieces, (Pieces{{StdStream::out, "good\n"}})) << c.what;
    EXPECT_FALSE(out.fed_all) << c.what;
    EXPECT_TRUE(out.garbage) << c.what;
  }
}

TEST(Demultiplexer, AFrameOfStream3IsTheEnginesErrorAndEndsTheStream) {
  const std::string bytes = frame(1, "good\n") + frame(3, "Error grabbing logs: log file gone") + frame(1, "after");
  for (const std::size_t split : {std::size_t(1), std::size_t(5), bytes.size()}) {
    Pieces pieces;
    // This test drives a demultiplexer itself instead of using demux(), because finish() has to be
    // asked for the error after the feeding. The callback never sees the stream 3 text; it reaches
    // the caller through the error record alone.
    Demultiplexer frames([&pieces](StdStream stream, const char* data, std::size_t size) {
      pieces.emplace_back(stream, std::string(data, size));
      return true;
    });
    for (std::size_t at = 0; at < bytes.size(); at += split) {
      if (!frames.feed(bytes.data() + at, std::min(split, bytes.size() - at))) break;
    }
    EXPECT_EQ(pieces, (Pieces{{StdStream::out, "good\n"}})) << "reads of " << split;
    DockerError error;
    // finish() turns the text of the stream 3 frame into a failure with code 500. The text must be
    // complete even when it arrived one byte per read.
    EXPECT_EQ(frames.finish("log", error), vazivedereziv::detail::FramesEnd::kFailed);
    EXPECT_EQ(error.code, 500);
    EXPECT_EQ(error.message, "Error grabbing logs: log file gone");
  }
}

TEST(Demultiplexer, AStreamCutInsideAFrameIsNotBetweenFrames) {
  const std::string bytes = frame(1, "0123456789");
  // The whole frame is 18 bytes. The cuts fall inside the header (3), right after it with ten
  // payload bytes still due (8), and after four of the ten payload bytes (12).
  for (const std::size_t cut : {std::size_t(3), std::size_t(8), std::size_t(12)}) {
    const Demuxed out = demux(bytes.substr(0, cut), 1);
    EXPECT_FALSE(out.between_frames) << "cut after " << cut << " bytes";
    EXPECT_TRUE(out.pieces.empty()) << "a cut frame is not handed out as if whole";
  }
}

TEST(Demultiplexer, PiecesReturningFalseStopIt) {
  const std::string bytes = frames({{StdStream::out, "a"}, {StdStream::out, "b"}, {StdStream::out, "c"}});
  // All three frames arrive in a single read, so the stop has to take effect between frames within
  // one feed(), not just before the next one. A stop asked for by the callback must not be
  // reported as garbage.
  const Demuxed out = demux(bytes, bytes.size(), 1);
  EXPECT_EQ(out.pieces, (Pieces{{StdStream::out, "a"}}));
  EXPECT_FALSE(out.fed_all);
  EXPECT_FALSE(out.garbage);
}

// ------------------------------------------------------------ stream runner

class StreamRunner : public ::testing::Test {
 protected:
  // 777 is a marker that none of the tested operations is expected to set. Finding it afterwards
  // shows that an operation left the error record alone, which a zero could not show because 0 is
  // itself the code for transport faults.
  StreamRunner() : engine_(new FakeEngine(VAZTEST_FAKE_SOCKET)) { error_.code = 777; }

  HTTPRequest request() const {
    HTTPRequest request;
    request.path = "/containers/web/logs";
    request.query["follow"] = "1";
    return request;
  }

  // Makes one run with 200 as the sole accepted status. `received_` is not cleared between runs,
  // so a second run in the same test appends to it, and `stop_after` counts those earlier pieces
  // too.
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
  // The reply is sent in pieces of 5 bytes, which do not line up with the chunks. The test
  // compares the joined text, since where the body is cut is not part of what is being checked.
  engine_->expect(Reply::chunked(200, {"one ", "two ", "three"}, "text/plain").in_pieces(5));
  EXPECT_EQ(run(), StreamEnd::kEnded);
  EXPECT_EQ(joined(), "one two three");
  EXPECT_EQ(error_.code, 777);
  ASSERT_EQ(engine_->requests().size(), 1u);
  EXPECT_EQ(engine_->requests()[0],
            "GET /v1.41/containers/web/logs?follow=1 HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(StreamRunner, EachRunHasAConnectionOfItsOwn) {
  engine_->expect(Reply::chunked(200, {"a"}, "text/plain"));
  engine_->expect(Reply::chunked(200, {"b"}, "text/plain"));
  EXPECT_EQ(run(), StreamEnd::kEnded);
  EXPECT_EQ(run(), StreamEnd::kEnded);
  EXPECT_EQ(joined(), "ab");
  // The results alone would look the same over a reused connection, so the fake engine's own count
  // is what proves the rule.
  EXPECT_EQ(engine_->connections(), 2);
}

TEST_F(StreamRunner, ARefusedStatusFillsTheRecordAndFeedsNothing) {
  engine_->expect(Reply::with_status(404, R"({"message":"No such container: web"})"));
  EXPECT_EQ(run(), StreamEnd::kFailed);
  EXPECT_TRUE(received_.empty());
  EXPECT_EQ(error_.code, 404);
  // The body of a refused reply goes into the record as it came, JSON included, and is not passed
  // to the callback.
  EXPECT_EQ(error_.message, R"({"message":"No such container: web"})");
}

TEST_F(StreamRunner, EndsOfAStreamThatIsNoSuccess) {
  const vaztest::SilenceLimit silence_limit;
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* what;
    Reply reply;
    Silence silence;
    const char* text;
  };
  // In the first case "5\r\nhello\r\n" takes 10 bytes after the head, so the cut at 13 comes just
  // after the second chunk's size line. The fourth case uses kQuietAfterHead and still expects a
  // timeout: that mode lifts the limit once the head has arrived, not before.
  const std::vector<Case> cases = {
      {"closed mid-body", Reply::raw(head + "5\r\nhello\r\n5\r\nwor").close_after(head.size() + 13),
       Silence::kQuietAfterHead, "the Docker Engine closed the stream before its end"},
      {"closed before the head", Reply::raw(head).close_after(10), Silence::kQuietAfterHead,
       "the Docker Engine closed the stream before its end"},
      {"silent mid-body", Reply::raw(head + "5\r\nhello\r\n").silence_after(head.size() + 10),
       Silence::kLimited, "the Docker Engine did not answer within 1.5 s"},
      {"silent before the head", Reply::raw(head).silence_after(0), Silence::kQuietAfterHead,
       "the Docker Engine did not answer within 1.5 s"},
      {"not HTTP", Reply::raw("SSH-2.0-OpenSSH_9.2\r\n\r\n").then_close(), Silence::kLimited,
       "the Docker Engine sent a reply that is not valid HTTP"},
  };
  for (const Case& c : cases) {
    // The old engine is destroyed before the new one is built. With reset(new ...) alone the new
    // engine would be constructed first, while the old one still held the same socket path.
    engine_.reset();
    engine_.reset(new FakeEngine(VAZTEST_FAKE_SOCKET));
    engine_->expect(c.reply);
    // A fresh record for each case keeps the previous case's message from satisfying the check on
    // this one. Code 0 marks faults of the connection itself, as opposed to an answer with an HTTP
    // status.
    error_ = DockerError();
    EXPECT_EQ(run(c.silence), StreamEnd::kFailed) << c.what;
    EXPECT_EQ(error_.code, 0) << c.what;
    EXPECT_EQ(error_.message, c.text) << c.what;
  }
}

TEST_F(StreamRunner, AQuietStreamMayStaySilentPastTheLimitOnceItsHeadArrived) {
  const vaztest::SilenceLimit silence_limit;
  Reply reply = Reply::chunked(200, {"early", "late"}, "text/plain");
  // The head and the first chunk, then a pause longer than the limit.
  const std::size_t first = reply.bytes().find("early\r\n") + 7;
  // "early\r\n" is 7 bytes, so the first piece ends exactly with the first chunk. The 14 bytes
  // left fit into one more piece, which means a single pause, 700 ms longer than the receive
  // limit.
  engine_->expect(reply.in_pieces(first).pause_between(VAZTEST_FAKE_RECEIVE_MS + 700));
  EXPECT_EQ(run(Silence::kQuietAfterHead), StreamEnd::kEnded);
  EXPECT_EQ(joined(), "earlylate");
}

TEST_F(StreamRunner, PiecesReturningFalseEndAStreamThatNeverEnds) {
  // The head gives neither a length nor chunked encoding, so this body would end only with the
  // connection, and the engine keeps sending. The callback's false is the one thing that can end
  // the run.
  engine_->expect(Reply::raw("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n")
                      .then_endless(std::string(4096, 'y')));
  EXPECT_EQ(run(Silence::kQuietAfterHead, 3), StreamEnd::kStopped);
  EXPECT_EQ(received_.size(), 3u);
  // Stopping on request is not an error: the result is kStopped and the record keeps its marker.
  EXPECT_EQ(error_.code, 777);
}

TEST_F(StreamRunner, AThrowingCallbackStopsTheStreamWith599) {
  vaztest::LogCapture log;
  engine_->expect(Reply::chunked(200, {"a", "b"}, "text/plain").in_pieces(40).pause_between(50));
  BodyPieces pieces = [](const char*, std::size_t) -> bool { throw std::runtime_error("display gone"); };
  // run_stream() is called directly because run() installs its own callback, which does not throw.
  // The exception must not reach the caller; it becomes kFailed with code 599, unlike a callback
  // returning false, which gives kStopped.
  EXPECT_EQ(run_stream(request(), {200}, Silence::kLimited, pieces, error_), StreamEnd::kFailed);
  EXPECT_EQ(error_.code, 599);
  EXPECT_EQ(error_.message, "stream stopped: the callback threw an exception");
  EXPECT_TRUE(log.has("stream stopped: the callback threw an exception"));
}

TEST_F(StreamRunner, NoEngineIsCode0) {
  engine_.reset();
  EXPECT_EQ(run(), StreamEnd::kFailed);
  EXPECT_EQ(error_.code, 0);
  // rfind() with position 0 can match only at the very start, so this is a prefix test. What
  // follows the prefix is the reason for the failure, which is printed if the check fails but not
  // compared.
  EXPECT_EQ(error_.message.rfind(std::string("cannot reach the Docker Engine at ") + VAZTEST_FAKE_SOCKET + ": ", 0),
            0u)
      << error_.message;
}

}  // namespace

// ------------------------------------------------- operations on the runner

namespace {

// The Id differs from the name "web" on purpose of the checks below: a log request that carries
// c0ffee proves the id was taken from the inspection. "Tty" decides whether the log body is
// treated as framed or raw.
const char kInspect[] = R"({"Id":"c0ffee","Name":"/web","Config":{"Tty":false},"State":{}})";
const char kInspectTerminal[] = R"({"Id":"c0ffee","Name":"/web","Config":{"Tty":true},"State":{}})";

// The inspection goes over the process-wide connection; closing it lets
// the one-connection-at-a-time fake engine take the stream's connection.
Reply inspected(const char* document = kInspect) { return Reply::with_status(200, document).then_close(); }

// The head declares no length, so closing the connection is the regular end of the body. HTTP
// cannot tell a cut body from a whole one here; only the frames can.
Reply framed_reply(const std::string& body) {
  return Reply::raw("HTTP/1.1 200 OK\r\nContent-Type: application/vnd.docker.raw-stream\r\n\r\n" + body)
      .then_close();
}

// Adds the public operations to the runner's fixture and shares its engine and error record,
// including the 777 marker. Operations that inspect first need two scripted replies, in the order
// in which the requests are made.
class StreamOps : public StreamRunner {
 protected:
  bool logs(const LogOptions& options = LogOptions()) {
    return Container::logs("web", options,
                           [this](StdStream stream, const std::string& piece) {
                             pieces_.emplace_back(stream, piece);
                             return true;
                           },
                           error_);
  }
  Pieces pieces_;
};

TEST_F(StreamOps, LogsAskForBothStreamsOfTheInspectedIdAndComeBackSplitInOrder) {
  const Pieces written = {{StdStream::out, "out 1\n"}, {StdStream::err, "err 1\n"}, {StdStream::out, "out 2\n"}};
  engine_->expect(inspected());
  // One byte per read: every header is split across reads.
  engine_->expect(framed_reply(frames(written)).in_pieces(1));
  LogOptions options;
  options.tail = 2;
  options.timestamps = true;
  // Midnight UTC on 2024-05-01 is 1714521600 seconds after the epoch, and 250000 microseconds
  // become .250000000, written with nine digits in the request below.
  options.since = boost::posix_time::ptime(boost::gregorian::date(2024, 5, 1),
                                           boost::posix_time::microseconds(250000));
  EXPECT_TRUE(logs(options));
  EXPECT_EQ(pieces_, written);
  EXPECT_EQ(error_.code, 777);
  ASSERT_EQ(engine_->requests().size(), 2u);
  EXPECT_EQ(engine_->requests()[1],
            "GET /v1.41/containers/c0ffee/logs?since=1714521600.250000000&stderr=1&stdout=1&tail=2&"
            "timestamps=1 HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(StreamOps, LogsOfATerminalAreRawOutput) {
  engine_->expect(inspected(kInspectTerminal));
  // The body starts with byte 1, which would pass as the stream byte of a stdout frame. Since the
  // inspection said "Tty" is true, that byte and the escape sequences must come through unchanged,
  // all as stdout.
  engine_->expect(framed_reply("\x01raw \x1b[1mbold\x1b[0m\r\n"));
  EXPECT_TRUE(logs());
  std::string all;
  for (const Piece& piece : pieces_) {
    EXPECT_EQ(piece.first, StdStream::out);
    all += piece.second;
  }
  EXPECT_EQ(all, "\x01raw \x1b[1mbold\x1b[0m\r\n");
}

TEST_F(StreamOps, LogFaultsAreReportedAndNeverSuccess) {
  const vaztest::SilenceLimit silence_limit;
  const std::string good = frame(1, "fine\n");
  struct Case {
    const char* what;
    Reply reply;
    uint16_t code;
    const char* text;
  };
  // The codes separate who found the fault: 599 for a stream that breaks the framing rules, 500
  // for an error the engine sent in a stream 3 frame, 0 for a failed connection. The second case
  // ends correctly as chunked HTTP yet holds 5 of 8 header bytes, so only the frame check can
  // catch it. In the last case the reply is 81 bytes, below the 200 given, so all data arrives but
  // the close does not.
  const std::vector<Case> cases = {
      {"body ends inside a frame", framed_reply(good + frame(2, "cut short").substr(0, 12)), 599,
       "the log stream ended inside a frame"},
      {"chunked body ends inside a header",
       Reply::chunked(200, {good, frame(1, "x").substr(0, 5)}, "application/vnd.docker.raw-stream"), 599,
       "the log stream ended inside a frame"},
      {"garbage frame", framed_reply(good + "garbage that is no frame header"), 599,
       "the log stream is not framed as the engine frames it"},
      {"the engine's own error", framed_reply(good + frame(3, "Error grabbing logs: file gone") + good), 500,
       "Error grabbing logs: file gone"},
      {"connection cut mid-frame",
       Reply::chunked(200, {good + frame(1, "0123456789")}, "application/vnd.docker.raw-stream")
           .close_after(120),
       0, "the Docker Engine closed the stream before its end"},
      {"silence past the limit", framed_reply(good).silence_after(200), 0,
       "the Docker Engine did not answer within 1.5 s"},
  };
  for (const Case& c : cases) {
    engine_.reset();
    engine_.reset(new FakeEngine(VAZTEST_FAKE_SOCKET));
    // Every case needs its own inspection reply, because logs() asks for the container before it
    // opens the stream.
    engine_->expect(inspected());
    engine_->expect(c.reply);
    pieces_.clear();
    error_ = DockerError();
    EXPECT_FALSE(logs()) << c.what;
    EXPECT_EQ(error_.code, c.code) << c.what;
    EXPECT_EQ(error_.message, c.text) << c.what;
    // What came whole before the fault was handed out, and nothing else.
    EXPECT_EQ(pieces_, (Pieces{{StdStream::out, "fine\n"}})) << c.what;
  }
}

TEST_F(StreamOps, LogsOfAMissingContainerSendNoStream) {
  engine_->expect(Reply::with_status(404, R"({"message":"No such container: web"})"));
  EXPECT_FALSE(logs());
  EXPECT_EQ(error_.code, 404);
  // The failed inspection ends the call. Its 404 is what the caller sees, and no log request
  // follows.
  EXPECT_EQ(engine_->requests().size(), 1u);
}

TEST_F(StreamOps, WaitGivesTheExitCodeOrTheEnginesError) {
  struct Case {
    std::string body;
    boost::optional<int64_t> code;
    uint16_t error_code;
  };
  // 777 in the last column means the record must stay untouched. A code of -1 together with an
  // error message gives no exit code, and neither does a reply lacking "StatusCode"; both fill the
  // record with 599.
  const std::vector<Case> cases = {
      {R"({"StatusCode":3,"Error":null})", int64_t(3), 777},
      {R"({"StatusCode":137})", int64_t(137), 777},
      {R"({"StatusCode":-1,"Error":{"Message":"container removed"}})", boost::none, 599},
      {R"({"Status":3})", boost::none, 599},
  };
  for (const Case& c : cases) {
    engine_.reset();
    engine_.reset(new FakeEngine(VAZTEST_FAKE_SOCKET));
    engine_->expect(Reply::chunked(200, {c.body}));
    error_ = DockerError();
    error_.code = 777;
    EXPECT_EQ(Container::wait("web", error_), c.code) << c.body;
    EXPECT_EQ(error_.code, c.error_code) << c.body;
    // One request also for the -1 case: when the engine names an error, no inspection is made to
    // look for another exit code.
    ASSERT_EQ(engine_->requests().size(), 1u);
    EXPECT_EQ(engine_->requests()[0],
              "POST /v1.41/containers/web/wait?condition=not-running HTTP/1.1\r\nHost: localhost\r\n"
              "Content-Length: 0\r\n\r\n");
  }
}

// Podman answers -1 for a container that never ran (Docker 0): the
// inspection's exit code then, where the container never started.
TEST_F(StreamOps, WaitOfAContainerThatNeverRanGivesItsInspectionsExitCode) {
  // The two documents differ only in "StartedAt". The year 1 date is the engine's zero time and
  // stands for a container that never started, so its ExitCode of 0 replaces the -1; with a real
  // date the -1 is kept.
  const std::string never =
      R"({"Id":"abc","Name":"/web","State":{"Running":false,"ExitCode":0,"StartedAt":"0001-01-01T00:00:00Z"}})";
  const std::string ran =
      R"({"Id":"abc","Name":"/web","State":{"Running":false,"ExitCode":0,"StartedAt":"2024-05-01T00:00:00Z"}})";
  struct Case {
    const char* what;
    Reply inspection;
    int64_t code;
  };
  const std::vector<Case> cases = {
      {"never started", Reply::with_status(200, never), 0},
      {"started once: the engine's code", Reply::with_status(200, ran), -1},
      {"gone meanwhile: the engine's code", Reply::with_status(404, R"({"message":"no such container"})"), -1},
  };
  for (const Case& c : cases) {
    engine_.reset();
    engine_.reset(new FakeEngine(VAZTEST_FAKE_SOCKET));
    engine_->expect(Reply::chunked(200, {R"({"StatusCode":-1,"Error":null})"}));
    engine_->expect(c.inspection);
    error_ = DockerError();
    error_.code = 777;
    EXPECT_EQ(Container::wait("web", error_), boost::optional<int64_t>(c.code)) << c.what;
    // The inspection here is an extra question, so even its 404 must not leak into the record: the
    // wait itself succeeded and still returns -1.
    EXPECT_EQ(error_.code, 777) << c.what;
    ASSERT_EQ(engine_->requests().size(), 2u) << c.what;
    EXPECT_EQ(engine_->requests()[1].substr(0, engine_->requests()[1].find("\r\n")),
              "GET /v1.41/containers/web/json HTTP/1.1") << c.what;
  }
}

// Podman filters a container's end on "died" (and reports it as "die").
TEST_F(StreamOps, TheEventFilterDieAlsoAsksForDied) {
  struct Case {
    EngineEvent::Filters filters;
    std::string query;
  };
  // "died" is added after "die", is not added twice when the caller already gave it, and is not
  // added for "start". The last case has "die" as a container name, which must stay as it is
  // because the rule applies to the "event" key alone.
  const std::vector<Case> cases = {
      {{{"event", {"die"}}}, "%7b%22event%22%3a%5b%22die%22%2c%22died%22%5d%7d"},
      {{{"event", {"start", "die", "died"}}}, "%7b%22event%22%3a%5b%22start%22%2c%22die%22%2c%22died%22%5d%7d"},
      {{{"event", {"start"}}}, "%7b%22event%22%3a%5b%22start%22%5d%7d"},
      {{{"container", {"die"}}}, "%7b%22container%22%3a%5b%22die%22%5d%7d"},
  };
  for (const Case& c : cases) {
    engine_.reset();
    engine_.reset(new FakeEngine(VAZTEST_FAKE_SOCKET));
    // A body without any chunk is a stream that ended properly with no events, so watch() returns
    // true.
    engine_->expect(Reply::chunked(200, {}));
    const boost::posix_time::ptime since(boost::gregorian::date(2024, 5, 1));
    EXPECT_TRUE(EngineEvent::watch(c.filters, since, since + boost::posix_time::seconds(5),
                                   [](const EngineEvent&) { return true; }, error_));
    ASSERT_EQ(engine_->requests().size(), 1u);
    // The request is cut at the first '&' to leave out the time bounds, which another test checks.
    EXPECT_EQ(engine_->requests()[0].substr(0, engine_->requests()[0].find('&')),
              "GET /v1.41/events?filters=" + c.query);
  }
}

TEST_F(StreamOps, EventsSendTheFiltersAndArriveParsed) {
  const std::string start =
      R"({"status":"start","id":"c0ffee","from":"busybox","Type":"container","Action":"start",)"
      R"("Actor":{"ID":"c0ffee","Attributes":{"image":"busybox","name":"web"}},"scope":"local",)"
      R"("time":1714521600,"timeNano":1714521600250000000})";
  const std::string die =
      R"({"Type":"container","Action":"die","Actor":{"ID":"c0ffee","Attributes":{"exitCode":"3",)"
      R"("name":"web"}},"time":1714521601,"timeNano":1714521601000000000})";
  // The second event split across chunks, as the engine may send it.
  engine_->expect(Reply::chunked(200, {start + "\n" + die.substr(0, 20), die.substr(20) + "\n"}));
  std::vector<EngineEvent> events;
  // The caller gives "type" first, but the request below has "container" first: the keys go out
  // sorted, while the values "web" and "db" keep their order.
  EngineEvent::Filters filters = {{"type", {"container"}}, {"container", {"web", "db"}}};
  const boost::posix_time::ptime since(boost::gregorian::date(2024, 5, 1));
  EXPECT_TRUE(EngineEvent::watch(filters, since, since + boost::posix_time::seconds(5),
                                 [&events](const EngineEvent& event) {
                                   events.push_back(event);
                                   return true;
                                 },
                                 error_));
  EXPECT_EQ(error_.code, 777);
  ASSERT_EQ(engine_->requests().size(), 1u);
  EXPECT_EQ(engine_->requests()[0],
            "GET /v1.41/events?filters=%7b%22container%22%3a%5b%22web%22%2c%22db%22%5d%2c%22type%22%3a%5b%22"
            "container%22%5d%7d&since=1714521600.000000000&until=1714521605.000000000 HTTP/1.1\r\n"
            "Host: localhost\r\nContent-Length: 0\r\n\r\n");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type, "container");
  EXPECT_EQ(events[0].action, "start");
  EXPECT_EQ(events[0].id, "c0ffee");
  EXPECT_EQ(events[0].attributes.at("name"), "web");
  // The quarter second is found only in "timeNano"; "time" holds whole seconds and would give
  // exactly `since`.
  EXPECT_EQ(events[0].time, since + boost::posix_time::milliseconds(250));
  EXPECT_EQ(events[1].action, "die");
  EXPECT_EQ(events[1].attributes.at("exitCode"), "3");
  EXPECT_EQ(time_to_go(events[1].time), "2024-05-01T00:00:01.000000Z");
}

TEST_F(StreamOps, EventStreamFaults) {
  struct Case {
    const char* what;
    Reply reply;
    uint16_t code;
    const char* text;
  };
  const std::string event = R"({"Type":"container","Action":"start","Actor":{"ID":"a"}})";
  // In the second case the connection closes without the final zero-length chunk. The event before
  // it was complete and is delivered, but the stream must still count as broken, so that a caller
  // can tell a lost engine from a finished watch.
  const std::vector<Case> cases = {
      {"not JSON", Reply::chunked(200, {event + "\n", "<html>\n"}), 599,
       "the event stream is not one JSON object per line"},
      {"engine restart", Reply::raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3a\r\n" + event + "\n\r\n")
                             .then_close(),
       0, "the Docker Engine closed the stream before its end"},
  };
  for (const Case& c : cases) {
    engine_.reset();
    engine_.reset(new FakeEngine(VAZTEST_FAKE_SOCKET));
    engine_->expect(c.reply);
    error_ = DockerError();
    int seen = 0;
    // Default-constructed ptime values are not_a_date_time, so no bounds are given. The callback
    // counts and always returns true, which means the failure comes from the stream and not from a
    // stop.
    EXPECT_FALSE(EngineEvent::watch({}, boost::posix_time::ptime(), boost::posix_time::ptime(),
                                    [&seen](const EngineEvent&) { return ++seen > 0; }, error_))
        << c.what;
    EXPECT_EQ(seen, 1) << c.what;
    EXPECT_EQ(error_.code, c.code) << c.what;
    EXPECT_EQ(error_.message, c.text) << c.what;
  }
}

// The members the docker command reads, in both cgroup layouts.
TEST(ContainerStats, ReadsBothCgroupLayoutsAsTheDockerCommandDoes) {
  // "online_cpus" is missing, so the CPU count has to come from the two entries of "percpu_usage".
  // Traffic is summed over the interfaces (10 + 1 and 20 + 2) and "Read" over its entries (7 + 1),
  // while "Total" is ignored. Here "inactive_file" must lose to "total_inactive_file", or memory
  // would be 100 instead of 800.
  const char* v1 = R"({"read":"2024-05-01T00:00:02.5Z",
    "cpu_stats":{"cpu_usage":{"total_usage":3000,"percpu_usage":[1500,1500]},"system_cpu_usage":20000},
    "precpu_stats":{"cpu_usage":{"total_usage":1000},"system_cpu_usage":10000},
    "memory_stats":{"usage":1000,"limit":4000,"stats":{"total_inactive_file":200,"inactive_file":900}},
    "networks":{"eth0":{"rx_bytes":10,"tx_bytes":20},"eth1":{"rx_bytes":1,"tx_bytes":2}},
    "blkio_stats":{"io_service_bytes_recursive":[{"op":"Read","value":7},{"op":"Write","value":8},
      {"op":"Read","value":1},{"op":"Total","value":16}]},
    "pids_stats":{"current":4}})";
  // The operation names are lower case in this layout, so they must match regardless of case.
  // There is no "networks" member, which gives zero traffic.
  const char* v2 = R"({"read":"2024-05-01T00:00:02Z",
    "cpu_stats":{"cpu_usage":{"total_usage":500},"system_cpu_usage":2000,"online_cpus":4},
    "precpu_stats":{"cpu_usage":{"total_usage":0},"system_cpu_usage":0},
    "memory_stats":{"usage":1000,"limit":2000,"stats":{"inactive_file":600}},
    "blkio_stats":{"io_service_bytes_recursive":[{"op":"read","value":5},{"op":"write","value":6}]},
    "pids_stats":{"current":1}})";
  // The system CPU figures and the memory limit are absent and the block list is null. The
  // percentages must come out as 0 and not as the NaN of 0 / 0, which would fail any comparison.
  const char* stopped = R"({"read":"0001-01-01T00:00:00Z","preread":"0001-01-01T00:00:00Z",
    "pids_stats":{},"blkio_stats":{"io_service_bytes_recursive":null},"cpu_stats":{"cpu_usage":
    {"total_usage":0},"throttling_data":{}},"precpu_stats":{"cpu_usage":{"total_usage":0}},
    "memory_stats":{}})";
  struct Case {
    const char* what;
    const char* document;
    double cpu;
    uint64_t memory, limit;
    double memory_percent;
    uint64_t rx, tx, read, write, pids;
  };
  const std::vector<Case> cases = {
      // cpu: 2000 of 10000 system on 2 CPUs; memory less total_inactive_file.
      {"v1", v1, 40.0, 800, 4000, 20.0, 11, 22, 8, 8, 4},
      // cpu: 500 of 2000 on 4 CPUs; memory less inactive_file.
      {"v2", v2, 100.0, 400, 2000, 20.0, 0, 0, 5, 6, 1},
      {"stopped", stopped, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"not an object", "[1,2]", 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  // The "[1,2]" case parses as valid JSON but has no members to look up by name, so from_json()
  // has to give zeros for it without treating it as an object.
  for (const Case& c : cases) {
    Json::Value document;
    ASSERT_TRUE(Json::Reader().parse(c.document, document)) << c.what;
    const ContainerStats sample = ContainerStats::from_json(document);
    EXPECT_DOUBLE_EQ(sample.cpu_percent, c.cpu) << c.what;
    EXPECT_EQ(sample.memory_usage, c.memory) << c.what;
    EXPECT_EQ(sample.memory_limit, c.limit) << c.what;
    EXPECT_DOUBLE_EQ(sample.memory_percent, c.memory_percent) << c.what;
    EXPECT_EQ(sample.network_rx, c.rx) << c.what;
    EXPECT_EQ(sample.network_tx, c.tx) << c.what;
    EXPECT_EQ(sample.block_read, c.read) << c.what;
    EXPECT_EQ(sample.block_write, c.write) << c.what;
    EXPECT_EQ(sample.pids, c.pids) << c.what;
  }
}

TEST_F(StreamOps, StatsAskForOneSample) {
  // "precpu_stats" carries a system figure here, so the sample already has its previous values and
  // no second request is needed.
  engine_->expect(
      Reply::with_status(200, R"({"pids_stats":{"current":2},"precpu_stats":{"system_cpu_usage":1}})"));
  const boost::optional<ContainerStats> sample = Container::stats("web", error_);
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->pids, 2u);
  ASSERT_EQ(engine_->requests().size(), 1u);
  EXPECT_EQ(engine_->requests()[0],
            "GET /v1.41/containers/web/stats?stream=0 HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(StreamOps, StatsWithoutAPreviousSampleCompareTwoSamples) {
  // Podman's one-shot sample has an empty "precpu_stats": the share over
  // the container's whole life would be a different figure. The second
  // sample, a moment later, makes the first its previous: 300 of 1000 on 2
  // CPUs.
  engine_->expect(Reply::with_status(
      200, R"({"pids_stats":{"current":1},"precpu_stats":{},"cpu_stats":{"cpu_usage":{"total_usage":5000},)"
           R"("system_cpu_usage":100000,"online_cpus":2}})"));
  engine_->expect(Reply::with_status(
      200, R"({"pids_stats":{"current":1},"precpu_stats":{},"cpu_stats":{"cpu_usage":{"total_usage":5300},)"
           R"("system_cpu_usage":101000,"online_cpus":2}})"));
  const boost::optional<ContainerStats> sample = Container::stats("web", error_);
  ASSERT_TRUE(sample);
  // The first sample on its own would give 5000 / 100000 * 2 * 100 = 10 percent, so 60 can come
  // only from the difference between the two.
  EXPECT_DOUBLE_EQ(sample->cpu_percent, 60.0);
  EXPECT_EQ(engine_->requests().size(), 2u);
}

TEST_F(StreamOps, StatsOfAStoppedContainerAnsweredWithNothingAreZeros) {
  engine_->expect(Reply::with_status(200, ""));
  const boost::optional<ContainerStats> sample = Container::stats("web", error_);
  // An empty body with status 200 is a valid answer: the optional must hold a sample of zeros
  // instead of being empty, which would mean a failure.
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->pids, 0u);
  EXPECT_EQ(sample->cpu_percent, 0.0);
  EXPECT_EQ(sample->memory_usage, 0u);
}

TEST_F(StreamOps, APullTheCallbackStopsFailsWith599) {
  std::string progress;
  for (int i = 1; i <= 5; ++i) {
    // The line ending is a separate ordinary literal joined to the raw one, because inside a raw
    // literal \r\n would be four plain characters.
    progress += R"({"status":"Downloading","progressDetail":{"current":)" + std::to_string(i * 100) +
                R"(,"total":1000},"id":"layer"})" "\r\n";
  }
  engine_->expect(Reply::chunked(200, {progress}));
  std::vector<uint64_t> totals;
  // Both lines concern the same layer, so the total follows its latest "current": the second call
  // gets 200, not 100 + 200. That call returns false, and the lines for 300 to 500, though sent in
  // the same chunk, must not be reported.
  const Image::Progress stop_at_200 = [&totals](uint64_t total) {
    totals.push_back(total);
    return total < 200;
  };
  Image::pull("", Image::Name("busybox", "latest"), stop_at_200, error_);
  EXPECT_EQ(totals, (std::vector<uint64_t>{100, 200}));
  // A stopped pull counts as a failure, unlike a stopped stream in run_stream(), which leaves the
  // record alone.
  EXPECT_EQ(error_.code, 599);
  EXPECT_EQ(error_.message, "pull stopped by the progress callback");
}

}  // namespace
