#include "vazivedereziv/connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <istream>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/config.h"
#include "common/log.h"
#include "common/thread_kept.h"
#include "transport/api_version.h"
#include "transport/fork_generation.h"
#include "transport/socket.h"
#include "vazivedereziv/message.h"
#include "vazivedereziv/settings.h"

using vazivedereziv::detail::Clock;
using vazivedereziv::detail::engine_reason;
using vazivedereziv::detail::engine_socket;
using vazivedereziv::detail::forget_api_version;
using vazivedereziv::detail::fork_generation;
using vazivedereziv::detail::judge_version_reply;
using vazivedereziv::detail::max_reply_bytes;
using vazivedereziv::detail::kReceiveBufferBytes;
using vazivedereziv::detail::kReplyClosed;
using vazivedereziv::detail::no_answer_text;
using vazivedereziv::detail::not_http_text;
using vazivedereziv::detail::open_engine_socket;
using vazivedereziv::detail::put_api_version;
using vazivedereziv::detail::Received;
using vazivedereziv::detail::receive_some;
using vazivedereziv::detail::remember_api_version;
using vazivedereziv::detail::reply_limit_text;
using vazivedereziv::detail::send_rendered;
using vazivedereziv::detail::version_request_text;
using vazivedereziv::detail::VersionVerdict;
using vazivedereziv::detail::with_api_version;

namespace {

const char kEndOfChunks[] = "0\r\n\r\n";

// The code of an operation on a socket whose engine is too old.
constexpr uint16_t kVersionRefused = 599;

// What a connection agreed with the engine on its current socket. Kept
// here rather than in Connection, whose layout is fixed by the released
// ABI: one entry per connection, made on its first send and erased by its
// destructor. The table's lock guards only finding an entry; an entry is
// used by its connection's own thread alone, as the connection is.
struct Agreement {
  // The code of the last send without a complete reply (see
  // Connection::failure_code).
  uint16_t failure_code = 0;
  // The version every request on the socket carries; empty until asked.
  std::string api_version;
  // Why the engine on this socket is refused; asked no more until the
  // socket is replaced.
  std::string refusal;
};

std::mutex& agreements_mutex() {
  // Never destroyed: a caller's static destructor may still send.
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

std::unordered_map<const Connection*, Agreement>& agreements() {
  static auto* table = new std::unordered_map<const Connection*, Agreement>;
  return *table;
}

// Counts the entries erased from the table (connections destroyed): an
// entry a thread found is still there while the count is unchanged.
std::atomic<uint64_t> g_erased_agreements{0};

// The entry of connection, made when it has none. The reference stays valid
// until the connection is destroyed (entries of an unordered_map do not
// move when it grows). Each thread keeps the last one it found, so that the
// steps of one exchange find it once; the count of erased entries tells
// when a kept one may be gone.
Agreement& agreement_of(const Connection& connection) {
  struct Found {
    const Connection* connection = nullptr;
    Agreement* agreement = nullptr;
    uint64_t erased = 0;
  };
  static thread_local Found found;
  const uint64_t erased = g_erased_agreements.load(std::memory_order_acquire);
  if (found.connection == &connection && found.erased == erased) return *found.agreement;
  std::lock_guard<std::mutex> lock(agreements_mutex());
  Agreement& agreement = agreements()[&connection];
  found.connection = &connection;
  found.agreement = &agreement;
  found.erased = g_erased_agreements.load(std::memory_order_relaxed);
  return agreement;
}

// Whether an idle connection can no longer carry a request: the engine
// closed it (an engine restart), it failed, or it holds bytes nobody asked
// for. Checked without blocking before every request.
bool is_stale(int fd) {
  pollfd poll_fd;
  poll_fd.fd = fd;
  poll_fd.events = POLLIN | POLLRDHUP;
  poll_fd.revents = 0;
  const int ready = poll(&poll_fd, 1, 0);
  return ready != 0;
}

// Closes the socket so that the next request connects anew.
void drop(int32_t& fd) {
  if (fd != -1) close(fd);
  fd = -1;
}

bool send_text(int32_t& fd, const std::string& text, std::string& failure) {
  // A failed connect or socket call leaves nothing to send on, but a
  // request that cannot be written says so all the same.
  const bool usable = fd != -1 && failure.empty();
  const bool sent = (usable || text.empty()) && send_rendered(fd, text, failure);
  if (!sent) {
    // A failed connect or socket call has said why already.
    if (failure.empty()) failure = engine_reason("cannot send to", ENOTCONN);
    VAZ_LOG("Fail to send data to remote socket.");
    drop(fd);
  }
  return sent;
}

// Reads the reply into reply until it is complete, the engine closes the
// connection, or a read fails. The socket is kept only when the reply ended
// cleanly on a connection the engine keeps open. The limit holds per read:
// it starts anew with every byte that arrives, never with an interruption.
bool receive(int32_t& fd, Message& reply, std::string& failure) {
  char buffer[kReceiveBufferBytes];
  size_t received = 0;
  // The limits as the exchange began, read once rather than per read.
  const vazivedereziv::detail::ReceiveLimits limits = vazivedereziv::detail::receive_limits();
  const std::chrono::milliseconds limit = limits.receive_limit;
  const size_t most = limits.reply_limit_bytes;
  Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    size_t got = 0;
    ssize_t count = 0;
    switch (receive_some(fd, buffer, sizeof buffer, deadline, false, got)) {
      case Received::data:
        count = static_cast<ssize_t>(got);
        break;
      case Received::closed:
        break;
      case Received::silent:
        failure = no_answer_text();
        errno = EAGAIN;
        count = -1;
        break;
      case Received::failed:
      case Received::stopped:  // an exchange has no stop handle
        count = -1;
        break;
    }
    if (count == 0) {
      // End of stream also ends a body that runs until the close.
      http_parser_execute(&reply.parser, &reply.settings, nullptr, 0);
      if (!reply.complete) failure = kReplyClosed;
      drop(fd);
      return true;
    }
    if (count < 0) {
      if (failure.empty()) failure = engine_reason("cannot receive from", errno);
      VAZ_LOG("Fail to receive data. Return value of recv: %d", static_cast<int>(count));
      drop(fd);
      return false;
    }
    received += static_cast<size_t>(count);
    const size_t parsed =
        http_parser_execute(&reply.parser, &reply.settings, buffer, static_cast<size_t>(count));
    if (reply.complete) {
      // Bytes after the reply, or an engine that will close, leave a
      // connection that cannot carry the next request.
      if (parsed < static_cast<size_t>(count) || !http_should_keep_alive(&reply.parser)) drop(fd);
      return true;
    }
    const http_errno parse_error = HTTP_PARSER_ERRNO(&reply.parser);
    if (parse_error == HPE_PAUSED) {
      // A body slot stopped the exchange on purpose; the rest of the reply
      // is of no use and must not be read as the next one.
      failure = "the reply of the Docker Engine was left unread";
      drop(fd);
      return false;
    }
    if (parse_error != HPE_OK) {
      failure = not_http_text(http_errno_description(parse_error));
      VAZ_LOG("Fail to parse reply: %s", http_errno_description(parse_error));
      drop(fd);
      return false;
    }
    if (received > most) {
      failure = reply_limit_text();
      VAZ_LOG("Reply exceeds %zu bytes; giving up.", most);
      drop(fd);
      return false;
    }
    // The limit starts anew with the bytes that came (read only when more
    // must be waited for).
    deadline = Clock::now() + limit;
  }
}

}  // namespace

Connection& Connection::Get() {
  if (Connection* mine = vazivedereziv::detail::thread_kept<Connection>()) return *mine;
  // A call from a static destructor after this thread's connection is
  // gone: one more, kept (and its socket open) until the process ends.
  static thread_local Connection* late = nullptr;
  if (late == nullptr) late = new Connection();
  return *late;
}

Connection::Connection() : fd(-1), owner_(static_cast<int32_t>(fork_generation())), socket_(engine_socket()) {
  fd = open_engine_socket(failure_, socket_);
}

Connection::~Connection() {
  // A forked child closes only its own copy: the parent's connection stays.
  if (fd != -1) close(fd);
  std::lock_guard<std::mutex> lock(agreements_mutex());
  agreements().erase(this);
  g_erased_agreements.fetch_add(1, std::memory_order_release);
}

void vazivedereziv::detail::ConnectionAccess::assume_api_version(Connection& connection,
                                                                const std::string& version) {
  Agreement& agreement = agreement_of(connection);
  agreement.api_version = version;
  agreement.refusal.clear();
  remember_api_version(engine_socket(), version);
}

uint16_t Connection::failure_code() const { return agreement_of(*this).failure_code; }

std::string Connection::api_version() const { return agreement_of(*this).api_version; }

// Makes sure fd is a fresh or still usable socket of this process before a
// request, and forgets why the last exchange failed.
void Connection::prepare() {
  failure_.clear();
  Agreement& agreement = agreement_of(*this);
  agreement.failure_code = 0;
  const int32_t self = static_cast<int32_t>(fork_generation());
  // A forked child holds a copy of its parent's socket: an exchange on it
  // would read the parent's replies (and the parent the child's). Closing
  // the copy leaves the parent's connection as it is. (Told by the fork
  // count, not by getpid: no system call per exchange.)
  // A socket connected before the settings named another engine goes too:
  // the request is for the engine they name now.
  if (fd != -1 && (owner_ != self || !vazivedereziv::detail::is_engine_socket(socket_) || is_stale(fd))) drop(fd);
  if (fd == -1) {
    const std::string socket_path = engine_socket();
    // Another socket may lead to another engine (or the same one after an
    // upgrade): its version is asked anew, and streams ask themselves until
    // it is known.
    agreement.api_version.clear();
    agreement.refusal.clear();
    forget_api_version();
    fd = open_engine_socket(failure_, socket_path);
    owner_ = self;
    socket_ = socket_path;
  }
}

bool Connection::negotiate(std::string& version) {
  Agreement& agreement = agreement_of(*this);
  if (!agreement.api_version.empty()) {
    version = agreement.api_version;
    return true;
  }
  if (!agreement.refusal.empty()) {
    failure_ = agreement.refusal;
    agreement.failure_code = kVersionRefused;
    return false;
  }
  Message answer;
  if (!send_text(fd, version_request_text(), failure_)) return false;
  if (!receive(fd, answer, failure_) || !answer.complete) return false;
  const VersionVerdict verdict = judge_version_reply(answer, answer.body.str());
  if (verdict.version.empty()) {
    VAZ_LOG("Fail to agree on an API version: %s", verdict.failure.c_str());
    failure_ = verdict.failure;
    agreement.failure_code = verdict.code;
    if (verdict.too_old) agreement.refusal = verdict.failure;
    return false;
  }
  if (fd == -1) {
    // The engine closed the connection after its answer: nothing to send on.
    failure_ = kReplyClosed;
    return false;
  }
  agreement.api_version = verdict.version;
  remember_api_version(socket_, agreement.api_version);
  version = agreement.api_version;
  return true;
}

bool Connection::send(std::string request, Message& reply) {
  prepare();
  std::string version;
  if (!negotiate(version)) return false;
  put_api_version(request, version);
  if (!send_text(fd, request, failure_)) return false;
  return receive(fd, reply, failure_);
}

bool Connection::send(std::string head, std::istream& body, Message& reply) {
  prepare();
  std::string version;
  if (!negotiate(version)) return false;
  if (!send_text(fd, with_api_version(head, version), failure_)) return false;
  std::streambuf* source = body.rdbuf();
  char block[kReceiveBufferBytes];
  for (;;) {
    const std::streamsize count =
        source == nullptr ? 0 : source->sgetn(block, static_cast<std::streamsize>(sizeof block));
    if (count <= 0) break;
    char size_line[24];
    const int size_length = std::snprintf(size_line, sizeof size_line, "%lx\r\n",
                                          static_cast<unsigned long>(count));
    std::string chunk;
    chunk.reserve(static_cast<size_t>(size_length + count + 2));
    chunk.append(size_line, static_cast<size_t>(size_length));
    chunk.append(block, static_cast<size_t>(count));
    chunk += "\r\n";
    if (!send_text(fd, chunk, failure_)) return false;
  }
  if (!send_text(fd, std::string(kEndOfChunks, sizeof kEndOfChunks - 1), failure_)) return false;
  return receive(fd, reply, failure_);
}
