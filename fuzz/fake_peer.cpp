#include "fake_peer.h"

#include <dirent.h>
#include <fcntl.h>
#include <http_parser.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "common/config.h"
#include "transport/api_version.h"
#include "transport/socket.h"
#include "transport/stream.h"
#include "vazivedereziv/connection.h"
#include "vazivedereziv/settings.h"

// The library logs every failure; fuzzing makes millions of them, which
// must not reach the machine's log. These stand in for the C library's.
extern "C" void syslog(int, const char*, ...) {}
extern "C" void vsyslog(int, const char*, va_list) {}
extern "C" void __syslog_chk(int, int, const char*, ...) {}
extern "C" void __vsyslog_chk(int, int, const char*, va_list) {}

namespace vazfuzz {

namespace {

constexpr size_t kReadBytes = vazivedereziv::detail::kReceiveBufferBytes;

// A request larger than this is cut short; the peer does not look at it.
constexpr size_t kRequestBytes = 1 << 16;

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::abort();
}

class Peer {
 public:
  static Peer& get() {
    // Never destroyed: the thread runs until the process ends.
    static Peer* peer = new Peer;
    return *peer;
  }

  void start(int fd, const std::vector<Pieces>& replies, bool stream) {
    std::lock_guard<std::mutex> lock(mutex_);
    fd_ = fd;
    replies_ = replies;
    stream_ = stream;
    returned_ = false;
    requests_ = 0;
    state_ = State::busy;
    has_job_ = true;
    changed_.notify_all();
  }

  // The operation returned; waits until the peer reads or is done.
  void settle() {
    std::unique_lock<std::mutex> lock(mutex_);
    returned_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return state_ != State::busy; });
    returned_ = false;
  }

  // Waits until the connection is closed; the number of requests read.
  size_t wait_done() {
    std::unique_lock<std::mutex> lock(mutex_);
    returned_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return state_ == State::done; });
    return requests_;
  }

 private:
  // busy: has a request, writing its reply; reading: waiting for the next
  // request; done: the connection is closed.
  enum class State { busy, reading, done };

  Peer() : thread_([this] { run(); }) { thread_.detach(); }

  void set_state(State state) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = state;
    changed_.notify_all();
  }

  bool returned() {
    std::lock_guard<std::mutex> lock(mutex_);
    return returned_;
  }

  // Queues piece as one packet. False when the connection is gone, or
  // (gave_up set) when the queue stays full after the operation returned.
  bool write_piece(int fd, const std::string& piece, bool& gave_up) {
    for (;;) {
      const ssize_t sent = ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent == static_cast<ssize_t>(piece.size())) return true;
      if (sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
      if (returned()) {
        gave_up = true;
        return false;
      }
      pollfd ready = {fd, POLLOUT, 0};
      ::poll(&ready, 1, 1);
    }
  }

  void serve(int fd, const std::vector<Pieces>& replies, bool stream) {
    static char request[kRequestBytes];
    for (const Pieces& reply : replies) {
      set_state(State::reading);
      ssize_t got;
      // libFuzzer's timer signal may land on this thread.
      do {
        got = ::recv(fd, request, sizeof request, 0);
      } while (got < 0 && errno == EINTR);
      if (got <= 0) return;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++requests_;
        state_ = State::busy;
        changed_.notify_all();
      }
      std::string text;
      for (const std::string& piece : reply) text += piece;
      bool gave_up = false;
      for (const std::string& piece : reply) {
        if (!write_piece(fd, piece, gave_up)) break;
      }
      if (gave_up) continue;
      if (!ends_exchange(text, stream)) return;
    }
  }

  void run() {
    for (;;) {
      int fd;
      std::vector<Pieces> replies;
      bool stream;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return has_job_; });
        has_job_ = false;
        fd = fd_;
        replies.swap(replies_);
        stream = stream_;
      }
      serve(fd, replies, stream);
      ::close(fd);
      set_state(State::done);
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool has_job_ = false;
  int fd_ = -1;
  std::vector<Pieces> replies_;
  bool stream_ = false;
  bool returned_ = false;
  size_t requests_ = 0;
  State state_ = State::done;
  std::thread thread_;
};

int on_complete(http_parser* parser) {
  *static_cast<bool*>(parser->data) = true;
  http_parser_pause(parser, 1);
  return 0;
}

// The socket of a stream: the one the scripted engine gave the thread's
// connection, taken over, so that the input decides every read of the
// stream as it does of an exchange.
int take_connection_socket(std::string& failure) {
  Connection& connection = Connection::Get();
  const int fd = connection.fd;
  connection.fd = -1;
  if (fd == -1) failure = vazivedereziv::detail::engine_reason("cannot reach", ENOTCONN);
  return fd;
}

// Closes the connection's socket, if it has one.
void drop_connection() {
  Connection& connection = Connection::Get();
  if (connection.fd != -1) ::close(connection.fd);
  connection.fd = -1;
}

}  // namespace

Pieces cut(const std::string& text, const std::vector<uint8_t>& pattern) {
  Pieces pieces;
  size_t next = 0;
  for (size_t at = 0; at < text.size();) {
    size_t length = pattern.empty() ? 0 : pattern[next++ % pattern.size()];
    if (length == 0) length = kReadBytes;
    length = std::min(length, text.size() - at);
    pieces.push_back(text.substr(at, length));
    at += length;
  }
  return pieces;
}

std::vector<uint8_t> take_pattern(const uint8_t*& data, size_t& size) {
  std::vector<uint8_t> pattern;
  if (size == 0) return pattern;
  const size_t count = std::min<size_t>(data[0] % 8, size - 1);
  pattern.assign(data + 1, data + 1 + count);
  data += 1 + count;
  size -= 1 + count;
  return pattern;
}

bool ends_exchange(const std::string& text, bool stream) {
  if (!stream && text.size() > vazivedereziv::detail::max_reply_bytes()) return true;
  bool complete = false;
  http_parser_settings settings;
  http_parser_settings_init(&settings);
  settings.on_message_complete = &on_complete;
  http_parser parser;
  http_parser_init(&parser, HTTP_RESPONSE);
  parser.data = &complete;
  // In the connection's read sizes, as the connection feeds its parser.
  for (size_t at = 0; at < text.size(); at += kReadBytes) {
    http_parser_execute(&parser, &settings, text.data() + at, std::min(kReadBytes, text.size() - at));
    if (complete || HTTP_PARSER_ERRNO(&parser) != HPE_OK) return true;
  }
  return false;
}

void use_fuzz_settings() {
  static const bool kSet = [] {
    Settings settings;
    settings.engine_socket = VAZFUZZ_ROOT "/no-engine.sock";
    settings.profile_directory = VAZFUZZ_ROOT "/profiles/";
    // A receive limit far above libFuzzer's per-input limit (scripts/fuzz:
    // -timeout): the scripted peer ends every exchange by itself, so no
    // input waits for it, and a peer thread that a loaded machine holds
    // back for a while must not turn into a verdict. An input that did wait
    // would be reported as a hang. The lock limit decides nothing by time:
    // the only holder of a lock is the target itself, which never lets go
    // while it waits.
    settings.receive_limit = std::chrono::milliseconds(600000);
    settings.lock_limit = std::chrono::milliseconds(500);
    settings.reply_limit_bytes = 12288;
    if (!Settings::set(settings)) die("settings");
    return true;
  }();
  static_cast<void>(kSet);
}

ScriptedPeer::ScriptedPeer(const std::vector<Pieces>& replies, bool stream) {
  use_fuzz_settings();
  vazivedereziv::detail::set_stream_socket_opener(&take_connection_socket);
  drop_connection();
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) die("socketpair");
  // The library's own sockets carry its receive limit; so does this one.
  const long limit_ms = vazivedereziv::detail::receive_limit_ms();
  timeval limit;
  limit.tv_sec = limit_ms / 1000;
  limit.tv_usec = (limit_ms % 1000) * 1000;
  ::setsockopt(pair[0], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  Connection::Get().fd = pair[0];
  // The input answers the operation's own requests: the socket counts as
  // one whose version was agreed on.
  vazivedereziv::detail::ConnectionAccess::assume_api_version(Connection::Get(),
                                                              vazivedereziv::detail::kLibraryApiVersion);
  Peer::get().start(pair[1], replies, stream);
}

ScriptedPeer::~ScriptedPeer() {
  if (!finished_) finish();
}

size_t ScriptedPeer::finish() {
  finished_ = true;
  drop_connection();
  return Peer::get().wait_done();
}

void ScriptedPeer::settle() { Peer::get().settle(); }

void reset_profile_directory() {
  use_fuzz_settings();
  const std::string directory = vazivedereziv::detail::profile_directory();
  for (size_t slash = directory.find('/', 1); slash != std::string::npos;
       slash = directory.find('/', slash + 1)) {
    ::mkdir(directory.substr(0, slash).c_str(), 0700);
  }
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) die(directory.c_str());
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  for (const std::string& name : names) {
    const std::string path = directory + name;
    if (::unlink(path.c_str()) != 0 && ::rmdir(path.c_str()) != 0) die(path.c_str());
  }
}

}  // namespace vazfuzz
