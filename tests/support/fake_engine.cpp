/*
 * Plays scripted HTTP replies to a client over a Unix socket, from one background thread. A Reply
 * is a byte string plus playback settings, which its setters only store and play() acts on. The
 * constructor sets up the socket before it starts the thread; the thread then accepts a
 * connection, serves it until it ends or is held silent, and takes the next. Tests and thread meet
 * in State: the script, the records and the counters are guarded by its mutex, and the condition
 * variable wakes waiting tests. A pipe polled beside the sockets lets the destructor interrupt the
 * thread's waits.
 */
#include "support/fake_engine.h"

#include <errno.h>
#include <fcntl.h>
#include <http_parser.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vaztest {

namespace {

// Monotonic, so a change of the wall clock cannot stretch or cut a pause.
typedef std::chrono::steady_clock Clock;

std::string reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

std::string status_line(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) + "\r\n";
}

// Creates every missing folder above path (like mkdir -p on its dirname).
void make_parent_folders(const std::string& path) {
  // The search starts at 1 to skip the leading slash, and the part after the last slash is not
  // created: "/tmp/a/e.sock" makes "/tmp" and then "/tmp/a". Folders that exist already are
  // accepted through EEXIST.
  for (std::string::size_type slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      throw std::runtime_error("fake engine: cannot create " + folder + ": " + std::strerror(errno));
    }
  }
}

// How the library asks the engine's API version.
const char kVersionLine[] = "GET /version HTTP/1.1\r\n";

// api_version goes into the JSON text as it stands, so it must need no escaping.
Reply version_reply(const std::string& api_version) {
  return Reply::with_status(200, "{\"Platform\":{\"Name\":\"Fake Engine\"},\"Version\":\"20.10.24\","
                                 "\"ApiVersion\":\"" + api_version + "\",\"MinAPIVersion\":\"1.12\","
                                 "\"Os\":\"linux\",\"Arch\":\"amd64\",\"KernelVersion\":\"6.1.0\"}");
}

// Records the end of one request: the parser is paused there, so that the
// bytes counted by http_parser_execute are exactly that request's.
int on_request_complete(http_parser* parser) {
  *static_cast<bool*>(parser->data) = true;
  http_parser_pause(parser, 1);
  return 0;
}

}  // namespace

Reply Reply::raw(const std::string& bytes) {
  Reply reply;
  reply.bytes_ = bytes;
  return reply;
}

Reply Reply::with_status(int status, const std::string& body, const std::string& content_type) {
  std::string text = status_line(status);
  if (!body.empty() && !content_type.empty()) text += "Content-Type: " + content_type + "\r\n";
  // The length is written for an empty body too, so that the client knows the reply is over:
  // status 204 ends with "Content-Length: 0" and a blank line.
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return raw(text);
}

Reply Reply::chunked(int status, const std::vector<std::string>& chunks,
                     const std::string& content_type) {
  std::string text = status_line(status);
  if (!content_type.empty()) text += "Content-Type: " + content_type + "\r\n";
  text += "Transfer-Encoding: chunked\r\n\r\n";
  for (const std::string& chunk : chunks) {
    char size[24];
    // Chunk sizes are hexadecimal: a chunk of 26 bytes is announced as "1a". An empty element
    // comes out as "0" and a blank line, which a reader takes for the end of the whole reply.
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    text += size + chunk + "\r\n";
  }
  text += "0\r\n\r\n";
  return raw(text);
}

Reply& Reply::in_pieces(std::size_t bytes) {
  piece_ = bytes;
  return *this;
}

Reply& Reply::pause_between(int milliseconds) {
  pause_ms_ = milliseconds;
  return *this;
}

Reply& Reply::delay(int milliseconds) {
  delay_ms_ = milliseconds;
  return *this;
}

// The count starts at the status line, so headers use it up too. silence_after() stores its count
// in the same field, so the later call decides the limit, and if both were called play() lets the
// silence win.
Reply& Reply::close_after(std::size_t bytes) {
  limit_ = bytes;
  close_ = true;
  return *this;
}

Reply& Reply::then_close() {
  close_ = true;
  return *this;
}

Reply& Reply::silence_after(std::size_t bytes) {
  limit_ = bytes;
  silence_ = true;
  return *this;
}

// The filler is sent raw, without chunk framing of its own. An empty filler leaves the reply as it
// was.
Reply& Reply::then_endless(const std::string& filler) {
  endless_ = filler;
  return *this;
}

// path, listen_fd and wake are set before the thread starts and stay unchanged while it runs, so
// they are read without the mutex. The fields below the mutex need it for as long as the thread
// runs.
struct FakeEngine::State {
  std::string path;
  int listen_fd = -1;
  int wake[2] = {-1, -1};  // written once at shutdown; every wait also polls it
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::deque<Reply> script;
  std::vector<std::string> requests;
  int connections = 0;
  // Counts scripted replies and the 500 for an empty script, but not the engine's own version
  // answers.
  std::size_t replies_played = 0;
  int current_fd = -1;      // the connection being served
  bool answer_version = true;
  std::string api_version = "1.41";
  int version_requests = 0;
  std::vector<int> silent;  // connections held open without a word

  // What became of a connection after a reply.
  enum Outcome { kKeep, kClosed, kHeld };

  bool stopping() const {
    // The byte in the pipe is never read, so once the destructor has written it this poll, and
    // each later one on the pipe, reports it at once. The timeout of 0 makes this a check without
    // waiting.
    pollfd wake_fd = {wake[0], POLLIN, 0};
    return poll(&wake_fd, 1, 0) > 0;
  }

  // Waits for fd to become ready for events; false when the engine stops
  // (or fd reports an error while we wait to write).
  bool wait_for(int fd, short events) const {
    for (;;) {
      pollfd fds[2] = {{wake[0], POLLIN, 0}, {fd, events, 0}};
      const int ready = poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      // The wake pipe is looked at first, so a stop wins even when fd is ready as well.
      if (ready < 0 || fds[0].revents != 0) return false;
      // Hang-ups and errors count as ready here, as poll reports them unasked. The caller's next
      // recv or send then meets the failure itself.
      if (fds[1].revents != 0) return true;
    }
  }

  // Sleeps the full duration unless the engine stops first (then false).
  bool pause(int milliseconds) const {
    if (milliseconds <= 0) return !stopping();
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
      // Worked out anew each round, since a signal can end poll early. The cast cuts off
      // fractions: just after the start of a 5 ms pause left is 4, and poll is given 5.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) return !stopping();
      pollfd wake_fd = {wake[0], POLLIN, 0};
      // Round up so that a pause of 1 ms never becomes a busy 0 ms wait.
      if (poll(&wake_fd, 1, static_cast<int>(left) + 1) > 0) return false;
    }
  }

  bool write_all(int fd, const char* data, std::size_t length) const {
    while (length > 0) {
      if (!wait_for(fd, POLLOUT)) return false;
      // MSG_NOSIGNAL turns a write to a vanished peer into an error instead of a SIGPIPE that
      // would end the test process. MSG_DONTWAIT sends a full socket buffer back to wait_for(),
      // where a stop is noticed; a blocking send would not see it.
      const ssize_t written = ::send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (written < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        return false;
      }
      // send may take only part of the data, so the loop goes on from the first unsent byte.
      data += written;
      length -= static_cast<std::size_t>(written);
    }
    return true;
  }

  void played() {
    std::lock_guard<std::mutex> lock(mutex);
    ++replies_played;
    changed.notify_all();
  }

  void close_current() {
    // Closing and forgetting the descriptor under one lock keeps close_connection() from shutting
    // down a number that the system has meanwhile given to something else.
    std::lock_guard<std::mutex> lock(mutex);
    if (current_fd != -1) close(current_fd);
    current_fd = -1;
  }

  // The next accepted connection, or -1 when the engine stops.
  int accept_next() {
    for (;;) {
      if (!wait_for(listen_fd, POLLIN)) return -1;
      const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) continue;
      // The count and current_fd change together, so a test released by wait_for_connections() can
      // call close_connection() right away.
      std::lock_guard<std::mutex> lock(mutex);
      ++connections;
      current_fd = fd;
      changed.notify_all();
      return fd;
    }
  }

  // Runs without the mutex, so tests can queue replies and read records during a long delay.
  // kClosed also stands for a failed write or a stop of the engine, not just for a reply that asks
  // to be closed.
  Outcome play(int fd, const Reply& reply) {
    const std::string bytes = reply.bytes_.substr(0, reply.limit_);
    if (!pause(reply.delay_ms_)) return kClosed;
    // Ten bytes in pieces of 4 go out as 4, 4 and 2, with the pause before the second and the
    // third. With piece_ 0 the step is the whole text, and for an empty text the loop does not
    // run.
    const std::size_t piece = reply.piece_ == 0 ? bytes.size() : reply.piece_;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      if (at > 0 && !pause(reply.pause_ms_)) return kClosed;
      const std::size_t length = std::min(piece, bytes.size() - at);
      if (!write_all(fd, bytes.data() + at, length)) return kClosed;
    }
    if (reply.silence_) return kHeld;
    if (!reply.endless_.empty()) {
      // Until the peer gives up reading (or we stop).
      while (write_all(fd, reply.endless_.data(), reply.endless_.size())) {
      }
      return kClosed;
    }
    return reply.close_ ? kClosed : kKeep;
  }

  // Serves requests on fd until it closes or is held silent.
  void serve(int fd) {
    bool request_done = false;
    http_parser_settings settings;
    http_parser_settings_init(&settings);
    settings.on_message_complete = &on_request_complete;
    http_parser parser;
    http_parser_init(&parser, HTTP_REQUEST);
    parser.data = &request_done;

    std::string request;  // the bytes of the request being read
    std::string pending;  // bytes received and not parsed yet
    for (;;) {
      // Parsed bytes move from pending to request, so a request split over several reads is still
      // recorded whole. If one read brings a request of 100 bytes and 20 bytes of the next, the
      // parser stops after 100 and the 20 wait in pending until the first is answered.
      while (!pending.empty()) {
        const std::size_t parsed =
            http_parser_execute(&parser, &settings, pending.data(), pending.size());
        request.append(pending, 0, parsed);
        pending.erase(0, parsed);
        // A finished request leaves the parser in its paused state, which also reads as an error,
        // so the flag has to be tested before the error code. Without flag or error the request is
        // incomplete, and the break goes on to read more.
        if (!request_done) {
          if (HTTP_PARSER_ERRNO(&parser) != HPE_OK) {
            // Not HTTP: a real engine would hang up too.
            close_current();
            return;
          }
          break;
        }
        Reply reply;
        bool own_answer = false;
        {
          std::lock_guard<std::mutex> lock(mutex);
          // The terminating NUL is left out of the comparison, while the line end is part of it,
          // so a versioned path such as "/v1.41/version" does not match and goes to the script.
          own_answer = answer_version && request.compare(0, sizeof kVersionLine - 1, kVersionLine) == 0;
          if (own_answer) {
            ++version_requests;
            reply = version_reply(api_version);
          } else if (script.empty()) {
            requests.push_back(request);
            reply = Reply::with_status(500, "the fake engine has no reply scripted for this request\n",
                                       "text/plain");
          } else {
            // Recorded before the reply is played, so wait_for_requests() can return while a
            // delayed reply is still held back.
            requests.push_back(request);
            reply = script.front();
            script.pop_front();
          }
          changed.notify_all();
        }
        request.clear();
        request_done = false;
        // Starting afresh lifts the pause and drops the state of the finished request, so the next
        // bytes are parsed as a new one.
        http_parser_init(&parser, HTTP_REQUEST);
        parser.data = &request_done;
        const Outcome outcome = play(fd, reply);
        if (own_answer) {
          // This reply carries no close or silence setting, so another outcome means that the
          // write failed or the engine is stopping.
          if (outcome == kKeep) continue;
          close_current();
          return;
        }
        switch (outcome) {
          case kKeep:
            played();
            break;
          case kClosed:
            // Closed before it is counted, so a test released by wait_for_replies() finds the
            // connection already closed.
            close_current();
            played();
            return;
          case kHeld: {
            {
              std::lock_guard<std::mutex> lock(mutex);
              // Handing the descriptor over lets the thread accept the next connection while this
              // one stays open. close_connection() no longer reaches it; the destructor closes it.
              silent.push_back(fd);
              current_fd = -1;
            }
            played();
            return;
          }
        }
      }
      if (!wait_for(fd, POLLIN)) {
        close_current();
        return;
      }
      char buffer[65536];
      const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
      if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      // Zero means that the peer closed its side. A request that was only partly received is
      // dropped without being recorded.
      if (count <= 0) {
        close_current();
        return;
      }
      pending.append(buffer, static_cast<std::size_t>(count));
    }
  }

  void run() {
    for (;;) {
      const int fd = accept_next();
      if (fd < 0) return;
      serve(fd);
    }
  }
};

FakeEngine::FakeEngine(const std::string& socket_path) : state_(new State) {
  State& state = *state_;
  state.path = socket_path;
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // The path must leave room for its terminating NUL, hence >= and not >.
  if (socket_path.size() >= sizeof address.sun_path) {
    throw std::runtime_error("fake engine: socket path too long: " + socket_path);
  }
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  make_parent_folders(socket_path);
  unlink(socket_path.c_str());  // a stale file of an earlier run
  if (pipe2(state.wake, O_CLOEXEC) != 0) throw std::runtime_error("fake engine: pipe failed");
  state.listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (state.listen_fd < 0 ||
      bind(state.listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(state.listen_fd, 16) != 0) {
    // Saved first, because the close calls below may change errno. They are needed since the
    // destructor does not run for an object whose constructor throws.
    const std::string reason = std::strerror(errno);
    if (state.listen_fd >= 0) close(state.listen_fd);
    close(state.wake[0]);
    close(state.wake[1]);
    throw std::runtime_error("fake engine: cannot listen on " + socket_path + ": " + reason);
  }
  // Last, because the thread uses the socket and the pipe from its first step. The State lives on
  // the heap and outlasts the thread, which the destructor joins.
  state.thread = std::thread([&state] { state.run(); });
}

FakeEngine::~FakeEngine() {
  State& state = *state_;
  const char byte = 'x';
  while (write(state.wake[1], &byte, 1) < 0 && errno == EINTR) {
  }
  // The thread must be gone before any descriptor it polls is closed. After the join nothing else
  // runs on the State, so the rest needs no lock.
  state.thread.join();
  close(state.listen_fd);
  unlink(state.path.c_str());
  if (state.current_fd != -1) close(state.current_fd);
  for (const int fd : state.silent) close(fd);
  close(state.wake[0]);
  close(state.wake[1]);
}

// Queue the reply before its request can arrive: with an empty script the engine answers 500 at
// once instead of waiting for one.
void FakeEngine::expect(const Reply& reply) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->script.push_back(reply);
}

std::vector<std::string> FakeEngine::requests() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->requests;
}

int FakeEngine::connections() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->connections;
}

bool FakeEngine::wait_for_requests(std::size_t count, int timeout_ms) const {
  // The condition is tested before any waiting, so a count reached earlier returns at once. The
  // lock is released during the wait, which lets the thread record more.
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                  [&] { return state_->requests.size() >= count; });
}

bool FakeEngine::wait_for_replies(std::size_t count, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                  [&] { return state_->replies_played >= count; });
}

bool FakeEngine::wait_for_connections(int count, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                  [&] { return state_->connections >= count; });
}

void FakeEngine::set_api_version(const std::string& version) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->api_version = version;
}

void FakeEngine::script_version_requests() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->answer_version = false;
}

int FakeEngine::version_requests() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->version_requests;
}

void FakeEngine::close_connection() {
  // Held across the shutdown so that the thread cannot close the descriptor in between. Without a
  // connection being served the call does nothing.
  std::lock_guard<std::mutex> lock(state_->mutex);
  // The serving thread closes the descriptor when it sees the end; shutting
  // it down here is what the peer notices at once.
  if (state_->current_fd != -1) shutdown(state_->current_fd, SHUT_RDWR);
}

}  // namespace vaztest
