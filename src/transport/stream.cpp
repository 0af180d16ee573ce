#include "transport/stream.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <streambuf>
#include <vector>

#include "common/config.h"
#include "common/log.h"
#include "transport/socket.h"
#include "vazivedereziv/message.h"

namespace vazivedereziv {
namespace detail {

const char kStreamClosed[] = "the Docker Engine closed the stream before its end";
const char kStreamNotHttp[] = "the Docker Engine sent a reply that is not valid HTTP";
const char kStreamTooLarge[] = "the Docker Engine's error reply is too large";
const char kStreamCallbackThrew[] = "stream stopped: the callback threw an exception";

StreamConnection::StreamConnection() : fd_(open_engine_socket(failure_)) {}

StreamConnection::~StreamConnection() {
  if (fd_ != -1) close(fd_);
}

bool StreamConnection::send(const std::string& text) {
  if (!connected()) return false;
  if (text.empty()) {
    // HTTPRequest::render gives nothing for a request it cannot write.
    failure_ = "the request was not sent: it cannot be written as HTTP";
    return false;
  }
  return write_all(fd_, text.data(), text.size(), failure_);
}

StreamConnection::Received StreamConnection::receive(char* buffer, std::size_t size, long limit_ms,
                                                     std::size_t& count) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(std::max(limit_ms, 0L));
  for (;;) {
    // Bytes that are there already need no wait: a log pours in faster than
    // one poll per read would allow.
    const ssize_t got = recv(fd_, buffer, size, MSG_DONTWAIT);
    if (got > 0) {
      count = static_cast<std::size_t>(got);
      return kData;
    }
    if (got == 0) return kClosed;
    if (errno == EINTR) continue;
    // A reset is how an engine that goes away mid-stream may look too.
    if (errno == ECONNRESET) return kClosed;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return kFailed;
    int wait_ms = -1;
    if (limit_ms >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      wait_ms = static_cast<int>(std::max<long>(left.count(), 0));
    }
    pollfd poll_fd = {fd_, POLLIN, 0};
    const int ready = poll(&poll_fd, 1, wait_ms);
    // A signal of the caller's process interrupts the wait, not the stream.
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return kFailed;
    if (ready == 0) return kSilent;
  }
}

namespace {

// Bytes per receive call of a stream. Larger than the exchanges' buffer:
// a log streams megabytes, and fewer, fuller reads cost the engine less
// waiting on a full socket.
constexpr std::size_t kStreamReceiveBytes = 65536;

// The engine writes a log one line at a time. Reading each line as it comes
// costs a wake-up per line on both sides; after a short read the stream
// lets the next lines gather for half a millisecond, which a reader of
// logs or events never notices, and then takes them in one read.
constexpr std::size_t kShortRead = 16384;
constexpr long kGatherNanoseconds = 500000;

// Where the body of a streamed reply goes: the caller's pieces for an
// accepted status, otherwise a text kept for the error record. Runs inside
// http_parser's C frames, so nothing may be thrown out of it.
class PieceSink : public std::streambuf {
 public:
  PieceSink(Message& reply, Accepted accepted, const BodyPieces& pieces)
      : reply_(reply), accepted_(accepted), pieces_(pieces) {}

  bool stopped() const { return stopped_; }
  bool threw() const { return threw_; }
  const std::string& refused_body() const { return refused_body_; }
  bool accepted() const {
    return std::find(accepted_.begin(), accepted_.end(), reply_.parser.status_code) != accepted_.end();
  }

 protected:
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    if (stopped_) return size;
    if (!accepted()) {
      try {
        refused_body_.append(data, static_cast<std::size_t>(size));
      } catch (...) {
        // Out of memory for an error text: it is kept short of this piece.
      }
      return size;
    }
    bool go_on = false;
    try {
      go_on = pieces_(data, static_cast<std::size_t>(size));
    } catch (...) {
      threw_ = true;
      VAZ_LOG("%s", kStreamCallbackThrew);
    }
    if (!go_on) {
      stopped_ = true;
      // Ends the exchange: http_parser_execute returns after this piece.
      http_parser_pause(&reply_.parser, 1);
    }
    return size;
  }

 private:
  Message& reply_;
  Accepted accepted_;
  const BodyPieces& pieces_;
  std::string refused_body_;
  bool stopped_ = false;
  bool threw_ = false;
};

// The end of a reply that the engine finished (or closed on).
StreamEnd judge(Message& reply, const PieceSink& sink, ErrorRecord error) {
  if (!reply.complete) {
    fail(error, 0, kStreamClosed);
    return StreamEnd::kFailed;
  }
  if (!sink.accepted()) {
    fail(error, static_cast<uint16_t>(reply.parser.status_code), sink.refused_body());
    return StreamEnd::kFailed;
  }
  return StreamEnd::kEnded;
}

}  // namespace

StreamEnd run_stream(const HTTPRequest& request, Accepted accepted, Silence silence,
                     const BodyPieces& pieces, ErrorRecord error) {
  StreamConnection connection;
  if (!connection.send(request.render())) {
    VAZ_LOG("Fail to send a stream request to the engine.");
    fail(error, 0, connection.failure());
    return StreamEnd::kFailed;
  }
  Message reply;
  PieceSink sink(reply, accepted, pieces);
  std::ostream body(&sink);
  reply.body_stream = &body;

  std::vector<char> buffer(kStreamReceiveBytes);
  std::size_t head_bytes = 0;
  for (;;) {
    const bool quiet = silence == Silence::kQuietAfterHead && reply.headers_complete && sink.accepted();
    std::size_t count = 0;
    const StreamConnection::Received received =
        connection.receive(buffer.data(), buffer.size(), quiet ? -1 : kReceiveTimeoutMs, count);
    if (received == StreamConnection::kSilent) {
      VAZ_LOG("%s", no_answer_text().c_str());
      fail(error, 0, no_answer_text());
      return StreamEnd::kFailed;
    }
    if (received == StreamConnection::kFailed) {
      VAZ_LOG("Fail to receive stream data: %s", std::strerror(errno));
      fail(error, 0, kStreamClosed);
      return StreamEnd::kFailed;
    }
    if (received == StreamConnection::kClosed) {
      // End of stream also ends a body that runs until the close.
      http_parser_execute(&reply.parser, &reply.settings, nullptr, 0);
      return judge(reply, sink, error);
    }
    http_parser_execute(&reply.parser, &reply.settings, buffer.data(), count);
    if (sink.threw()) {
      fail(error, kLibraryFailure, kStreamCallbackThrew);
      return StreamEnd::kFailed;
    }
    if (sink.stopped()) return StreamEnd::kStopped;
    if (reply.complete) return judge(reply, sink, error);
    const http_errno parse_error = HTTP_PARSER_ERRNO(&reply.parser);
    if (parse_error != HPE_OK) {
      VAZ_LOG("Fail to parse stream reply: %s", http_errno_description(parse_error));
      fail(error, 0, kStreamNotHttp);
      return StreamEnd::kFailed;
    }
    if (count < kShortRead && reply.headers_complete) {
      const timespec gather = {0, kGatherNanoseconds};
      nanosleep(&gather, nullptr);
    }
    // Only what is kept is limited: a streamed body passes through.
    if (!reply.headers_complete) head_bytes += count;
    if (head_bytes + sink.refused_body().size() > kMaxReplyBytes) {
      VAZ_LOG("%s", kStreamTooLarge);
      fail(error, 0, kStreamTooLarge);
      return StreamEnd::kFailed;
    }
  }
}

}  // namespace detail
}  // namespace vazivedereziv
