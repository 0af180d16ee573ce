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
#include "common/wipe.h"
#include "transport/socket.h"
#include "vazivedereziv/connection.h"
#include "vazivedereziv/message.h"

namespace vazivedereziv {
namespace detail {

const char kStreamClosed[] = "the Docker Engine closed the stream before its end";
const char kStreamNotHttp[] = "the Docker Engine sent a reply that is not valid HTTP";
const char kStreamTooLarge[] = "the Docker Engine's error reply is too large";
const char kStreamCallbackThrew[] = "stream stopped: the callback threw an exception";

namespace {

// The socket of a stream's own connection. The fuzz programs build the
// library with VAZ_STREAMS_TAKE_PROCESS_SOCKET: their in-process engine
// hands each input's socket to the process-wide connection, and a stream
// takes that socket over, so that the input decides every read of the
// stream as it does of an exchange.
int open_stream_socket(std::string& failure) {
#ifdef VAZ_STREAMS_TAKE_PROCESS_SOCKET
  Connection& connection = Connection::Get();
  const int fd = connection.fd;
  connection.fd = -1;
  if (fd == -1) failure = engine_reason("cannot reach", ENOTCONN);
  return fd;
#else
  return open_engine_socket(failure);
#endif
}

}  // namespace

StreamConnection::StreamConnection() : fd_(open_stream_socket(failure_)) {}

StreamConnection::~StreamConnection() {
  if (fd_ != -1) close(fd_);
}

int StreamConnection::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool StreamConnection::send(const std::string& text) {
  if (!connected()) return false;
  return send_rendered(fd_, text, failure_);
}

StreamConnection::Received StreamConnection::receive(char* buffer, std::size_t size, long limit_ms,
                                                     std::size_t& count) {
  const Clock::time_point deadline =
      limit_ms < 0 ? kNoDeadline : Clock::now() + std::chrono::milliseconds(limit_ms);
  // A reset is how an engine that goes away mid-stream may look too.
  switch (receive_some(fd_, buffer, size, deadline, true, count)) {
    case detail::Received::data:
      return kData;
    case detail::Received::closed:
      return kClosed;
    case detail::Received::silent:
      return kSilent;
    case detail::Received::failed:
      break;
  }
  return kFailed;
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

// The text of a failure of code 0: the stream's own, or (with cut, see
// run_stream) the exchange's before an accepted head and cut after it.
std::string lost_text(const Message& reply, const PieceSink& sink, const char* cut, const std::string& own,
                      const std::string& exchange) {
  if (cut == nullptr) return own;
  return reply.headers_complete && sink.accepted() ? std::string(cut) : exchange;
}

// The end of a reply that the engine finished (or closed on).
StreamEnd judge(Message& reply, const PieceSink& sink, ErrorRecord error, const char* cut) {
  if (!reply.complete) {
    fail(error, 0, lost_text(reply, sink, cut, kStreamClosed, kReplyClosed));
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
                     const BodyPieces& pieces, ErrorRecord error, const char* cut) {
  StreamConnection connection;
  std::string text = request.render();
  const bool sent = connection.send(text);
  // A pull's request carries the caller's login.
  wipe(text);
  if (!sent) {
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
        connection.receive(buffer.data(), buffer.size(), quiet ? -1 : receive_limit_ms(), count);
    if (received == StreamConnection::kSilent) {
      VAZ_LOG("%s", no_answer_text().c_str());
      fail(error, 0, lost_text(reply, sink, cut, no_answer_text(), no_answer_text()));
      return StreamEnd::kFailed;
    }
    if (received == StreamConnection::kFailed) {
      const int error_number = errno;
      VAZ_LOG("Fail to receive stream data: %s", std::strerror(error_number));
      fail(error, 0,
           lost_text(reply, sink, cut, kStreamClosed, engine_reason("cannot receive from", error_number)));
      return StreamEnd::kFailed;
    }
    if (received == StreamConnection::kClosed) {
      // End of stream also ends a body that runs until the close.
      http_parser_execute(&reply.parser, &reply.settings, nullptr, 0);
      return judge(reply, sink, error, cut);
    }
    http_parser_execute(&reply.parser, &reply.settings, buffer.data(), count);
    if (sink.threw()) {
      fail(error, kLibraryFailure, kStreamCallbackThrew);
      return StreamEnd::kFailed;
    }
    if (sink.stopped()) return StreamEnd::kStopped;
    if (reply.complete) return judge(reply, sink, error, cut);
    const http_errno parse_error = HTTP_PARSER_ERRNO(&reply.parser);
    if (parse_error != HPE_OK) {
      VAZ_LOG("Fail to parse stream reply: %s", http_errno_description(parse_error));
      fail(error, 0,
           lost_text(reply, sink, cut, kStreamNotHttp, not_http_text(http_errno_description(parse_error))));
      return StreamEnd::kFailed;
    }
    if (count < kShortRead && reply.headers_complete) {
      const timespec gather = {0, kGatherNanoseconds};
      nanosleep(&gather, nullptr);
    }
    // Only what is kept is limited: a streamed body passes through.
    if (!reply.headers_complete) head_bytes += count;
    if (head_bytes + sink.refused_body().size() > max_reply_bytes()) {
      VAZ_LOG("%s", kStreamTooLarge);
      fail(error, 0, lost_text(reply, sink, cut, kStreamTooLarge, reply_limit_text()));
      return StreamEnd::kFailed;
    }
  }
}

namespace {

const char kHeadEnd[] = "\r\n\r\n";

// Reads the head of the reply on connection into head, and not one byte
// more: the bytes after a 101 head belong to whoever takes the connection
// over. Bytes are peeked first and only the head's share is consumed.
bool read_head(StreamConnection& connection, std::string& head, ErrorRecord error) {
  char buffer[kReceiveBufferBytes];
  // As in every exchange, a signal never restarts the limit; bytes do.
  Clock::time_point deadline = deadline_from_now();
  for (;;) {
    const Wait ready = wait_until(connection.fd(), POLLIN, deadline);
    if (ready == Wait::limit) {
      VAZ_LOG("%s", no_answer_text().c_str());
      fail(error, 0, no_answer_text());
      return false;
    }
    if (ready == Wait::failed) {
      VAZ_LOG("Fail to receive stream data: %s", std::strerror(errno));
      fail(error, 0, kStreamClosed);
      return false;
    }
    const ssize_t peeked = recv(connection.fd(), buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
    if (peeked < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (peeked <= 0) {
      fail(error, 0, kStreamClosed);
      return false;
    }
    // The end of the head may straddle what was consumed before and this.
    const std::size_t before = head.size();
    const std::string seen = head + std::string(buffer, static_cast<std::size_t>(peeked));
    const std::size_t end = seen.find(kHeadEnd);
    const std::size_t take =
        end == std::string::npos ? static_cast<std::size_t>(peeked) : end + 4 - before;
    const ssize_t got = recv(connection.fd(), buffer, take, MSG_DONTWAIT);
    if (got != static_cast<ssize_t>(take)) {
      fail(error, 0, kStreamClosed);
      return false;
    }
    head.append(buffer, take);
    if (end != std::string::npos) return true;
    deadline = deadline_from_now();
    if (head.size() > max_reply_bytes()) {
      VAZ_LOG("%s", kStreamTooLarge);
      fail(error, 0, kStreamTooLarge);
      return false;
    }
  }
}

}  // namespace

std::unique_ptr<StreamConnection> open_upgraded(HTTPRequest request, ErrorRecord error) {
  request.headers["Connection"] = "Upgrade";
  request.headers["Upgrade"] = "tcp";
  std::unique_ptr<StreamConnection> connection(new StreamConnection);
  if (!connection->send(request.render())) {
    VAZ_LOG("Fail to send a stream request to the engine.");
    fail(error, 0, connection->failure());
    return nullptr;
  }
  std::string head;
  if (!read_head(*connection, head, error)) return nullptr;
  Message reply;
  http_parser_execute(&reply.parser, &reply.settings, head.data(), head.size());
  if (!reply.headers_complete) {
    VAZ_LOG("Fail to parse stream reply: %s", http_errno_description(HTTP_PARSER_ERRNO(&reply.parser)));
    fail(error, 0, kStreamNotHttp);
    return nullptr;
  }
  if (reply.parser.status_code == 101) return connection;

  // A refusal comes as an ordinary reply: read its body for the record.
  char buffer[kReceiveBufferBytes];
  while (!reply.complete) {
    std::size_t count = 0;
    const StreamConnection::Received received =
        connection->receive(buffer, sizeof buffer, receive_limit_ms(), count);
    if (received == StreamConnection::kClosed) {
      http_parser_execute(&reply.parser, &reply.settings, nullptr, 0);
      break;
    }
    if (received != StreamConnection::kData) break;
    http_parser_execute(&reply.parser, &reply.settings, buffer, count);
    const bool too_large = reply.body.tellp() > static_cast<std::streamoff>(max_reply_bytes());
    if (HTTP_PARSER_ERRNO(&reply.parser) != HPE_OK || too_large) break;
  }
  if (!reply.complete) {
    fail(error, 0, kStreamClosed);
    return nullptr;
  }
  fail(error, static_cast<uint16_t>(reply.parser.status_code), reply.body.str());
  return nullptr;
}

}  // namespace detail
}  // namespace vazivedereziv
