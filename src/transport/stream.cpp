#include "transport/stream.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <streambuf>
#include <vector>

#include "common/config.h"
#include "common/log.h"
#include "common/wipe.h"
#include "transport/api_version.h"
#include "transport/fork_generation.h"
#include "transport/socket.h"
#include "vazivedereziv/message.h"

namespace vazivedereziv {
namespace detail {

const char kStreamClosed[] = "the Docker Engine closed the stream before its end";
const char kStreamNotHttp[] = "the Docker Engine sent a reply that is not valid HTTP";
const char kStreamTooLarge[] = "the Docker Engine's error reply is too large";
const char kStreamCallbackThrew[] = "stream stopped: the callback threw an exception";
const char kStreamForked[] =
    "stream stopped in a forked child: its connection stays with the process that opened it";
const char kStreamInputLost[] = "the command's input was not delivered whole: the engine stopped taking it";
const char kStreamInputFailed[] = "cannot read the command's input";
const char kBodyUnreadable[] = "the request body could not be read";

namespace {

std::atomic<SocketOpener> stream_opener(&open_engine_socket);

// One socket connected to the engine, owned by one stream in the process
// that opened it. Closed when destroyed.
class StreamConnection {
 public:
  enum Received { kData, kClosed, kSilent, kFailed, kStopped, kForked };

  // Connects; failures are logged and leave connected() false.
  StreamConnection() : fd_(stream_opener.load()(failure_)), generation_(fork_generation()) {}
  ~StreamConnection() {
    // A forked child closes only its copy: the parent's stream goes on.
    if (fd_ != -1) close(fd_);
  }
  StreamConnection(const StreamConnection&) = delete;
  StreamConnection& operator=(const StreamConnection&) = delete;

  bool connected() const { return fd_ != -1 && failure_.empty(); }
  int fd() const { return fd_; }
  // Why the connection cannot carry the stream; empty while it can.
  const std::string& failure() const { return failure_; }
  // Whether this is a child forked after the connection was opened, which
  // must neither read nor write the parent's socket. Cheap enough for
  // every read: no system call.
  bool forked() const { return fork_generation() != generation_; }

  // Gives the socket to the caller, who closes it; the connection is then
  // empty.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // Writes all of text; false, with failure() set, when the engine is gone
  // (never SIGPIPE) or stop was tripped (failure kStopped).
  bool send(const std::string& text, const StopHandle* stop) {
    if (!connected()) return false;
    return send_rendered(fd_, text, failure_, stop);
  }

  // Waits until the deadline for bytes, then reads (or with peek, looks
  // at) up to size of them into buffer and sets count.
  Received receive(char* buffer, std::size_t size, Clock::time_point deadline, std::size_t& count,
                   const StopHandle* stop, bool peek = false) {
    if (forked()) return kForked;
    // A reset is how an engine that goes away mid-stream may look too.
    switch (receive_some(fd_, buffer, size, deadline, true, count, stop, peek)) {
      case detail::Received::data:
        return kData;
      case detail::Received::closed:
        return kClosed;
      case detail::Received::silent:
        return kSilent;
      case detail::Received::stopped:
        return kStopped;
      case detail::Received::failed:
        break;
    }
    return kFailed;
  }

 private:
  std::string failure_;
  int fd_;
  // The fork count when the connection was opened.
  uint32_t generation_;
};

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

// How often a raw stream looks at a stop handle that has no eventfd.
constexpr int kStopStepMs = 50;

// Where the body of a streamed reply goes: the caller's pieces for an
// accepted status, otherwise a text kept for the error record. Runs inside
// http_parser's C frames, so nothing may be thrown out of it.
class PieceSink : public std::streambuf {
 public:
  PieceSink(Message& reply, Accepted accepted, bool upgrade, const BodyPieces& pieces)
      : reply_(reply), accepted_(accepted), upgrade_(upgrade), pieces_(pieces) {}

  bool stopped() const { return stopped_; }
  bool threw() const { return threw_; }
  const std::string& refused_body() const { return refused_body_; }
  bool upgraded() const { return upgrade_ && reply_.parser.status_code == 101; }
  bool accepted() const {
    return upgraded() ||
           std::find(accepted_.begin(), accepted_.end(), reply_.parser.status_code) != accepted_.end();
  }

  // Hands a piece of an accepted body (or of the raw stream) to pieces;
  // false when the stream is to stop.
  bool hand_out(const char* data, std::size_t size) {
    bool go_on = false;
    try {
      go_on = pieces_(data, size);
    } catch (...) {
      threw_ = true;
      VAZ_LOG("%s", kStreamCallbackThrew);
    }
    if (!go_on) stopped_ = true;
    return go_on;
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
    // Ends the exchange: http_parser_execute returns after this piece.
    if (!hand_out(data, static_cast<std::size_t>(size))) http_parser_pause(&reply_.parser, 1);
    return size;
  }

 private:
  Message& reply_;
  Accepted accepted_;
  bool upgrade_;
  const BodyPieces& pieces_;
  std::string refused_body_;
  bool stopped_ = false;
  bool threw_ = false;
};

// The text of a failure of code 0: the stream's own, or (with cut, see
// StreamOptions) the exchange's before an accepted head and cut after it.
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

// Bytes of a request body read from its descriptor at a time.
constexpr std::size_t kBodyPieceBytes = 65536;

// The request body of a stream, read from a descriptor and sent in chunked
// transfer coding as the socket takes it, one chunk in memory at a time.
class BodySender {
 public:
  explicit BodySender(int fd) : fd_(fd), done_(fd == -1) { chunk_.reserve(kBodyPieceBytes + 16); }

  // Whether every byte, the last chunk included, has gone out (or the
  // engine stopped taking them, or there is no body).
  bool done() const { return done_; }
  // Why the body could not be read; empty while it could.
  const std::string& failure() const { return failure_; }

  // Sends what the socket takes without waiting, reading the next piece of
  // the body first when the last one is out. False when the body cannot be
  // read (failure() says why).
  bool pump(int socket) {
    if (done_) return true;
    if (sent_ == chunk_.size() && !next_chunk()) return false;
    const ssize_t wrote =
        ::send(socket, chunk_.data() + sent_, chunk_.size() - sent_, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (wrote > 0) {
      sent_ += static_cast<std::size_t>(wrote);
      if (sent_ == chunk_.size() && last_) done_ = true;
      return true;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
    // The engine no longer reads: what it answered is read as the reply.
    done_ = true;
    return true;
  }

 private:
  bool next_chunk() {
    char piece[kBodyPieceBytes];
    ssize_t got;
    do {
      got = read(fd_, piece, sizeof piece);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      failure_ = std::string(kBodyUnreadable) + ": " + std::strerror(errno);
      return false;
    }
    char size_line[24];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", static_cast<std::size_t>(got));
    chunk_.assign(size_line);
    if (got == 0) {
      // The last chunk, with no trailer.
      chunk_ += "\r\n";
      last_ = true;
    } else {
      chunk_.append(piece, static_cast<std::size_t>(got));
      chunk_ += "\r\n";
    }
    sent_ = 0;
    return true;
  }

  int fd_;
  std::string chunk_;
  std::size_t sent_ = 0;
  bool last_ = false;
  bool done_;
  std::string failure_;
};

// One run of a stream: the connection, the reply being parsed, and where
// its body goes.
class Run {
 public:
  Run(Accepted accepted, const BodyPieces& pieces, ErrorRecord error, const StreamOptions& options)
      : options_(options),
        error_(error),
        sink_(reply_, accepted, options.upgrade != Upgrade::kNone, pieces),
        body_(&sink_),
        buffer_(kStreamReceiveBytes),
        request_body_(options.body) {
    reply_.body_stream = &body_;
    skip_headers(reply_);
  }

  StreamEnd go(const std::string& rendered) {
    // The engine's API version: the one the thread's connection agreed on,
    // or asked here first when none is known.
    std::string version = known_api_version(engine_socket());
    if (version.empty()) {
      bool asked = false;
      const StreamEnd end = ask_api_version(version, asked);
      if (!asked) return end;
    }
    std::string versioned = with_api_version(rendered, version);
    const bool sent = connection_.send(versioned, options_.stop);
    // A pull's request carries the caller's login: no copy of it stays.
    wipe(versioned);
    if (!sent) {
      if (connection_.failure() == kStopped) return StreamEnd::kHalted;
      VAZ_LOG("Fail to send a stream request to the engine.");
      fail(error_, 0,
           connection_.failure().empty() ? engine_reason("cannot reach", ENOTCONN) : connection_.failure());
      return StreamEnd::kFailed;
    }
    // The head is looked at before it is taken, and only what the parser
    // read is taken: after "101 UPGRADED" the next byte is the raw
    // stream's. Each look starts where the last take ended, so a head costs
    // its length once, and the parser bounds it (80 KB).
    while (!reply_.headers_complete) {
      StreamEnd fed;
      if (!feed_body(fed)) return fed;
      std::size_t count = 0;
      const StreamConnection::Received received = connection_.receive(
          buffer_.data(), buffer_.size(), deadline_from_now(), count, options_.stop, true);
      if (received != StreamConnection::kData) return ended_early(received);
      const std::size_t parsed = http_parser_execute(&reply_.parser, &reply_.settings, buffer_.data(), count);
      // A child forked inside a callback takes nothing of its parent's.
      if (connection_.forked()) return ended_early(StreamConnection::kForked);
      const ssize_t taken = recv(connection_.fd(), buffer_.data(), parsed, MSG_DONTWAIT);
      if (taken != static_cast<ssize_t>(parsed)) {
        fail(error_, 0, kStreamClosed);
        return StreamEnd::kFailed;
      }
      bool done = false;
      const StreamEnd end = after_parse(count, done);
      if (done) return end;
    }
    if (sink_.upgraded()) {
      if (options_.upgrade == Upgrade::kHandOver) {
        if (options_.taken != nullptr) *options_.taken = connection_.release();
        return StreamEnd::kHandedOver;
      }
      return raw();
    }
    return body();
  }

 private:
  // While a request body is left to send: sends it as the socket takes it,
  // until the engine has bytes for the reply or the body is out. False with
  // end set when the stream ends here (stopped, the engine silent past the
  // receive limit, the body unreadable).
  bool feed_body(StreamEnd& end) {
    const StopHandle* stop = options_.stop;
    const int stop_fd = stop != nullptr ? stop->fd() : -1;
    Clock::time_point deadline = deadline_from_now();
    while (!request_body_.done()) {
      if (stop != nullptr && stop->stopped()) {
        end = StreamEnd::kHalted;
        return false;
      }
      const long left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left < 0) {
        VAZ_LOG("%s", no_answer_text().c_str());
        fail(error_, 0, no_answer_text());
        end = StreamEnd::kFailed;
        return false;
      }
      int timeout = static_cast<int>(std::min<long>(left, 1 << 30));
      if (stop != nullptr && stop_fd == -1) timeout = std::min(timeout, kStopStepMs);
      pollfd fds[2] = {{connection_.fd(), POLLIN | POLLOUT, 0}, {stop_fd, POLLIN, 0}};
      const int ready = poll(fds, 2, timeout);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) {
        VAZ_LOG("Fail to wait for the stream: %s", std::strerror(errno));
        fail(error_, 0, kStreamClosed);
        end = StreamEnd::kFailed;
        return false;
      }
      if (fds[1].revents != 0) {
        end = StreamEnd::kHalted;
        return false;
      }
      // The engine answers, or closed: the receive tells which.
      if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return true;
      if ((fds[0].revents & POLLOUT) != 0) {
        if (!request_body_.pump(connection_.fd())) {
          VAZ_LOG("%s", request_body_.failure().c_str());
          fail(error_, kLibraryFailure, request_body_.failure());
          end = StreamEnd::kFailed;
          return false;
        }
        // Bytes moved: the engine is not silent.
        deadline = deadline_from_now();
      }
    }
    return true;
  }

  // A receive that brought no bytes.
  StreamEnd ended_early(StreamConnection::Received received) {
    switch (received) {
      case StreamConnection::kStopped:
        return StreamEnd::kHalted;
      case StreamConnection::kForked:
        fail(error_, kLibraryFailure, kStreamForked);
        return StreamEnd::kFailed;
      case StreamConnection::kSilent:
        VAZ_LOG("%s", no_answer_text().c_str());
        fail(error_, 0, lost_text(reply_, sink_, options_.cut, no_answer_text(), no_answer_text()));
        return StreamEnd::kFailed;
      case StreamConnection::kClosed:
        // End of stream also ends a body that runs until the close.
        http_parser_execute(&reply_.parser, &reply_.settings, nullptr, 0);
        return judge(reply_, sink_, error_, options_.cut);
      case StreamConnection::kFailed:
      case StreamConnection::kData:
        break;
    }
    const int error_number = errno;
    VAZ_LOG("Fail to receive stream data: %s", std::strerror(error_number));
    fail(error_, 0,
         lost_text(reply_, sink_, options_.cut, kStreamClosed, engine_reason("cannot receive from", error_number)));
    return StreamEnd::kFailed;
  }

  // After count bytes went to the parser: sets done when the stream ended.
  StreamEnd after_parse(std::size_t count, bool& done) {
    done = true;
    if (sink_.threw()) {
      fail(error_, kLibraryFailure, kStreamCallbackThrew);
      return StreamEnd::kFailed;
    }
    if (sink_.stopped()) return StreamEnd::kStopped;
    if (reply_.complete) {
      // The head of "101 UPGRADED" is a whole reply of its own.
      if (sink_.upgraded()) {
        done = false;
        return StreamEnd::kEnded;
      }
      return judge(reply_, sink_, error_, options_.cut);
    }
    const http_errno parse_error = HTTP_PARSER_ERRNO(&reply_.parser);
    if (parse_error != HPE_OK) {
      VAZ_LOG("Fail to parse stream reply: %s", http_errno_description(parse_error));
      fail(error_, 0,
           lost_text(reply_, sink_, options_.cut, kStreamNotHttp, not_http_text(http_errno_description(parse_error))));
      return StreamEnd::kFailed;
    }
    // Only what is kept is limited: a streamed body passes through.
    if (!reply_.headers_complete) head_bytes_ += count;
    if (head_bytes_ + sink_.refused_body().size() > max_reply_bytes()) {
      VAZ_LOG("%s", kStreamTooLarge);
      fail(error_, 0, lost_text(reply_, sink_, options_.cut, kStreamTooLarge, reply_limit_text()));
      return StreamEnd::kFailed;
    }
    done = false;
    return StreamEnd::kEnded;
  }

  // The body of an ordinary reply, through the parser.
  StreamEnd body() {
    for (;;) {
      StreamEnd fed;
      if (!feed_body(fed)) return fed;
      const bool quiet = options_.silence == Silence::kQuietAfterHead && sink_.accepted();
      std::size_t count = 0;
      const StreamConnection::Received received = connection_.receive(
          buffer_.data(), buffer_.size(), quiet ? kNoDeadline : deadline_from_now(), count, options_.stop);
      if (received != StreamConnection::kData) return ended_early(received);
      http_parser_execute(&reply_.parser, &reply_.settings, buffer_.data(), count);
      bool done = false;
      const StreamEnd end = after_parse(count, done);
      if (done) return end;
      if (count < kShortRead) {
        const timespec gather = {0, kGatherNanoseconds};
        nanosleep(&gather, nullptr);
      }
    }
  }

  // After "101 UPGRADED": the engine's raw bytes go to pieces as they come
  // until the engine closes, while the input goes to the engine as fast as
  // it takes it. Reading and writing share one poll, so an engine that
  // waits for its output to be read before it takes more input (a command
  // that echoes, a full pipe) never stalls the stream.
  StreamEnd raw() {
    const int socket = connection_.fd();
    const StopHandle* stop = options_.stop;
    const int stop_fd = stop != nullptr ? stop->fd() : -1;
    int input = options_.input;
    bool input_lost = false;  // the engine would take no more of it
    std::vector<char> pending;
    std::size_t sent = 0;  // of pending
    for (;;) {
      if (connection_.forked()) {
        fail(error_, kLibraryFailure, kStreamForked);
        return StreamEnd::kFailed;
      }
      if (stop != nullptr && stop->stopped()) return StreamEnd::kHalted;
      const bool sending = sent < pending.size();
      pollfd fds[3] = {{socket, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0},
                       {stop_fd, POLLIN, 0},
                       {!sending ? input : -1, POLLIN, 0}};
      int timeout = -1;
      if (stop != nullptr) {
        const StopHandle::Clock::time_point deadline = stop->deadline();
        if (deadline != StopHandle::Clock::time_point::max()) {
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                deadline - StopHandle::Clock::now() + std::chrono::microseconds(999))
                                .count();
          timeout = static_cast<int>(std::max<long long>(0, std::min<long long>(left, 1 << 30)));
        }
        if (stop_fd == -1 && (timeout < 0 || timeout > kStopStepMs)) timeout = kStopStepMs;
      }
      const int ready = poll(fds, 3, timeout);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) {
        VAZ_LOG("Fail to wait for the stream: %s", std::strerror(errno));
        fail(error_, 0, kStreamClosed);
        return StreamEnd::kFailed;
      }
      if (fds[1].revents != 0) return StreamEnd::kHalted;
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t got = recv(socket, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
        if (got > 0) {
          if (!sink_.hand_out(buffer_.data(), static_cast<std::size_t>(got))) {
            if (!sink_.threw()) return StreamEnd::kStopped;
            fail(error_, kLibraryFailure, kStreamCallbackThrew);
            return StreamEnd::kFailed;
          }
        } else if (got == 0 || errno == ECONNRESET) {
          return raw_end(input, input_lost || sent < pending.size());
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          const int error_number = errno;
          VAZ_LOG("Fail to receive stream data: %s", std::strerror(error_number));
          fail(error_, 0, kStreamClosed);
          return StreamEnd::kFailed;
        }
      }
      if (sending && (fds[0].revents & (POLLOUT | POLLERR))) {
        const ssize_t written =
            ::send(socket, pending.data() + sent, pending.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written > 0) {
          sent += static_cast<std::size_t>(written);
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          // The engine takes no more: what is left, and the rest of the
          // input, never reach the command. The output still comes.
          VAZ_LOG("%s: %s", kStreamInputLost, std::strerror(errno));
          input_lost = true;
          pending.clear();
          sent = 0;
          input = -1;
        }
      }
      if (fds[2].fd != -1 && fds[2].revents != 0) {
        pending.resize(kStreamReceiveBytes);
        const ssize_t got = read(input, pending.data(), pending.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
          pending.clear();
          continue;
        }
        if (got < 0) {
          VAZ_LOG("%s: %s", kStreamInputFailed, std::strerror(errno));
          fail(error_, kLibraryFailure, kStreamInputFailed);
          return StreamEnd::kFailed;
        }
        pending.resize(static_cast<std::size_t>(got));
        sent = 0;
        if (got == 0) {
          // The end of the input: the command reads end of file.
          input = -1;
          shutdown(socket, SHUT_WR);
        }
      }
    }
  }

  // The engine closed the raw stream. It ended whole only when all of the
  // input reached the engine: an input that still holds bytes was cut.
  StreamEnd raw_end(int input, bool lost) {
    if (!lost && input != -1) {
      // Input the engine never asked for, because the command ended: is
      // there any left?
      pollfd ready = {input, POLLIN, 0};
      char byte;
      lost = poll(&ready, 1, 0) != 0 && read(input, &byte, 1) != 0;
    }
    if (lost) {
      fail(error_, kLibraryFailure, kStreamInputLost);
      return StreamEnd::kFailed;
    }
    return StreamEnd::kEnded;
  }

  const StreamOptions& options_;
  ErrorRecord error_;
  StreamConnection connection_;
  Message reply_;
  PieceSink sink_;
  std::ostream body_;
  std::vector<char> buffer_;
  std::size_t head_bytes_ = 0;
  BodySender request_body_;

  // Asks the engine its API version on this connection, before the
  // stream's own request: asked set with version, or the end of a stream
  // that failed (the record filled as an exchange fills it).
  StreamEnd ask_api_version(std::string& version, bool& asked) {
    if (!connection_.send(version_request_text(), options_.stop)) {
      if (connection_.failure() == kStopped) return StreamEnd::kHalted;
      VAZ_LOG("Fail to send a stream request to the engine.");
      fail(error_, 0,
           connection_.failure().empty() ? engine_reason("cannot reach", ENOTCONN) : connection_.failure());
      return StreamEnd::kFailed;
    }
    Message answer;
    char buffer[kReceiveBufferBytes];
    while (!answer.complete) {
      std::size_t count = 0;
      const StreamConnection::Received received =
          connection_.receive(buffer, sizeof buffer, deadline_from_now(), count, options_.stop);
      if (received == StreamConnection::kStopped) return StreamEnd::kHalted;
      if (received == StreamConnection::kSilent) {
        VAZ_LOG("%s", no_answer_text().c_str());
        fail(error_, 0, no_answer_text());
        return StreamEnd::kFailed;
      }
      if (received == StreamConnection::kForked) {
        fail(error_, kLibraryFailure, kStreamForked);
        return StreamEnd::kFailed;
      }
      if (received != StreamConnection::kData) {
        fail(error_, 0, kReplyClosed);
        return StreamEnd::kFailed;
      }
      const std::size_t parsed = http_parser_execute(&answer.parser, &answer.settings, buffer, count);
      // The stream's request goes on this connection next: nothing may
      // follow the answer, and the engine must keep the connection open.
      // (A complete reply leaves the parser paused, which is no error.)
      const bool unusable = answer.complete ? parsed < count || !http_should_keep_alive(&answer.parser)
                                            : HTTP_PARSER_ERRNO(&answer.parser) != HPE_OK;
      if (unusable) {
        fail(error_, 0, kStreamNotHttp);
        return StreamEnd::kFailed;
      }
      if (answer.body.tellp() > static_cast<std::streamoff>(max_reply_bytes())) {
        fail(error_, 0, kStreamTooLarge);
        return StreamEnd::kFailed;
      }
    }
    const VersionVerdict verdict = judge_version_reply(answer, answer.body.str());
    if (verdict.version.empty()) {
      VAZ_LOG("Fail to agree on an API version: %s", verdict.failure.c_str());
      fail(error_, verdict.code, verdict.failure);
      return StreamEnd::kFailed;
    }
    version = verdict.version;
    remember_api_version(engine_socket(), version);
    asked = true;
    return StreamEnd::kEnded;
  }
};

}  // namespace

SocketOpener set_stream_socket_opener(SocketOpener opener) { return stream_opener.exchange(opener); }

StreamEnd run_stream(const HTTPRequest& request, Accepted accepted, const BodyPieces& pieces,
                     ErrorRecord error, const StreamOptions& options) {
  if (options.stop != nullptr && options.stop->stopped()) return StreamEnd::kHalted;
  std::string rendered;
  if (options.body != -1) {
    HTTPRequest with_body = request;
    with_body.chunked = true;
    rendered = with_body.render();
  } else if (options.upgrade == Upgrade::kNone) {
    rendered = request.render();
  } else {
    HTTPRequest upgrading = request;
    upgrading.headers["Connection"] = "Upgrade";
    upgrading.headers["Upgrade"] = "tcp";
    rendered = upgrading.render();
  }
  Run run(accepted, pieces, error, options);
  const StreamEnd end = run.go(rendered);
  // A pull's request carries the caller's login.
  wipe(rendered);
  return end;
}

StreamEnd run_stream(const HTTPRequest& request, Accepted accepted, Silence silence,
                     const BodyPieces& pieces, ErrorRecord error, const char* cut) {
  StreamOptions options;
  options.silence = silence;
  options.cut = cut;
  return run_stream(request, accepted, pieces, error, options);
}

}  // namespace detail
}  // namespace vazivedereziv
