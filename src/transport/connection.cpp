#include "vazivedereziv/connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/config.h"
#include "common/log.h"

using vazivedereziv::detail::kEngineSocket;
using vazivedereziv::detail::kMaxReplyBytes;
using vazivedereziv::detail::kReceiveBufferBytes;
using vazivedereziv::detail::kReceiveTimeoutMs;

boost::scoped_ptr<Connection> Connection::instance;

namespace {

typedef std::chrono::steady_clock Clock;

const char kEndOfChunks[] = "0\r\n\r\n";

// The time limit as people write it: "60 s", "1.5 s".
std::string limit_text() {
  char text[32];
  if (kReceiveTimeoutMs % 1000 == 0) {
    std::snprintf(text, sizeof text, "%ld s", kReceiveTimeoutMs / 1000);
  } else {
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(kReceiveTimeoutMs) / 1000.0);
  }
  return text;
}

// The system's reason in the same words whatever the host's locale, so that
// the texts below stay fixed.
const char* system_reason(int error_number) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
  const char* text = strerrordesc_np(error_number);
  if (text != nullptr) return text;
#endif
  return std::strerror(error_number);
}

// "cannot reach the Docker Engine at /var/run/docker.sock: Connection refused"
std::string reason(const char* what, int error_number) {
  return std::string(what) + " the Docker Engine at " + kEngineSocket + ": " + system_reason(error_number);
}

// Opens a socket and connects it to the engine. Failures are logged and
// described in failure; the descriptor stays -1 only when no socket could
// be created.
int open_engine_socket(std::string& failure) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    failure = reason("cannot reach", errno);
    VAZ_LOG("Fail to create remote socket.");
    return -1;
  }
  // The limit is kept by waiting in poll (see wait_until); the socket
  // option stays as a second bound on every call.
  timeval limit;
  limit.tv_sec = kReceiveTimeoutMs / 1000;
  limit.tv_usec = (kReceiveTimeoutMs % 1000) * 1000;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
    VAZ_LOG("Fail to setsockopt, err = [%s]", std::strerror(errno));
  }
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, kEngineSocket, std::strlen(kEngineSocket) + 1);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    failure = reason("cannot reach", errno);
    VAZ_LOG("Fail to connect remote socket.");
  }
  return fd;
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

enum class Wait { ready, limit, failed };

// Waits until fd is ready for events or the deadline passes. A signal that
// interrupts the wait does not restart the limit: the wait goes on with the
// time that is left. (A blocking call with the socket's time-out option
// would start the whole limit anew after each interruption, and a host with
// a periodic timer would never see it end.)
Wait wait_until(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return Wait::limit;
    // Rounded up, so that the wait never ends a little early and spins.
    const long left_ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now + std::chrono::microseconds(999))
            .count());
    pollfd poll_fd;
    poll_fd.fd = fd;
    poll_fd.events = events;
    poll_fd.revents = 0;
    const int ready = poll(&poll_fd, 1, static_cast<int>(left_ms));
    if (ready > 0) return Wait::ready;
    if (ready < 0 && errno != EINTR) return Wait::failed;
  }
}

Clock::time_point deadline_from_now() {
  return Clock::now() + std::chrono::milliseconds(kReceiveTimeoutMs);
}

// Writes all of data; a short write continues where it stopped, so nothing
// is ever written twice. The limit holds per write that makes progress.
// MSG_NOSIGNAL: a closed peer makes the write fail instead of raising
// SIGPIPE in the caller's process.
bool write_all(int fd, const char* data, size_t length, std::string& failure) {
  Clock::time_point deadline = deadline_from_now();
  while (length > 0) {
    const ssize_t written = ::send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        failure = reason("cannot send to", errno);
        return false;
      }
      const Wait wait = wait_until(fd, POLLOUT, deadline);
      if (wait == Wait::limit) {
        failure = "the Docker Engine did not take the request within " + limit_text();
        return false;
      }
      if (wait == Wait::failed) {
        failure = reason("cannot send to", errno);
        return false;
      }
      continue;
    }
    data += written;
    length -= static_cast<size_t>(written);
    deadline = deadline_from_now();
  }
  return true;
}

// Closes the socket so that the next request connects anew.
void drop(int32_t& fd) {
  if (fd != -1) close(fd);
  fd = -1;
}

bool send_text(int32_t& fd, const std::string& text, std::string& failure) {
  bool sent = false;
  if (text.empty()) {
    // HTTPRequest::render gives nothing for a request it cannot write.
    failure = "the request was not sent: it cannot be written as HTTP";
  } else if (fd != -1 && failure.empty()) {
    sent = write_all(fd, text.data(), text.size(), failure);
  }
  if (!sent) {
    // A failed connect or socket call has said why already.
    if (failure.empty()) failure = reason("cannot send to", ENOTCONN);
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
  Clock::time_point deadline = deadline_from_now();
  for (;;) {
    ssize_t count = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      const Wait wait = wait_until(fd, POLLIN, deadline);
      if (wait == Wait::ready) continue;
      if (wait == Wait::limit) {
        failure = "the Docker Engine did not answer within " + limit_text();
        errno = EAGAIN;
      }
      count = -1;
    }
    if (count == 0) {
      // End of stream also ends a body that runs until the close.
      http_parser_execute(&reply.parser, &reply.settings, nullptr, 0);
      if (!reply.complete) {
        failure = "the Docker Engine closed the connection before its reply was complete";
      }
      drop(fd);
      return true;
    }
    if (count < 0) {
      if (failure.empty()) failure = reason("cannot receive from", errno);
      VAZ_LOG("Fail to receive data. Return value of recv: %d", static_cast<int>(count));
      drop(fd);
      return false;
    }
    deadline = deadline_from_now();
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
      failure = std::string("the Docker Engine at ") + kEngineSocket +
                " sent a reply that is not valid HTTP (" + http_errno_description(parse_error) + ")";
      VAZ_LOG("Fail to parse reply: %s", http_errno_description(parse_error));
      drop(fd);
      return false;
    }
    if (received > kMaxReplyBytes) {
      failure = "the reply of the Docker Engine exceeds the reply limit of " +
                std::to_string(kMaxReplyBytes) + " bytes";
      VAZ_LOG("Reply exceeds %zu bytes; giving up.", kMaxReplyBytes);
      drop(fd);
      return false;
    }
  }
}

}  // namespace

Connection& Connection::Get() {
  if (!instance) instance.reset(new Connection());
  return *instance;
}

Connection::Connection() : fd(-1), owner_(static_cast<int32_t>(getpid())) {
  fd = open_engine_socket(failure_);
}

Connection::~Connection() {
  // A forked child closes only its own copy: the parent's connection stays.
  if (fd != -1) close(fd);
}

// Makes sure fd is a fresh or still usable socket of this process before a
// request, and forgets why the last exchange failed.
void Connection::prepare() {
  failure_.clear();
  const int32_t self = static_cast<int32_t>(getpid());
  // A forked child holds a copy of its parent's socket: an exchange on it
  // would read the parent's replies (and the parent the child's). Closing
  // the copy leaves the parent's connection as it is.
  if (fd != -1 && (owner_ != self || is_stale(fd))) drop(fd);
  if (fd == -1) {
    fd = open_engine_socket(failure_);
    owner_ = self;
  }
}

bool Connection::send(std::string request, Message& reply) {
  prepare();
  if (!send_text(fd, request, failure_)) return false;
  return receive(fd, reply, failure_);
}

bool Connection::send(std::string head, std::istream& body, Message& reply) {
  prepare();
  if (!send_text(fd, head, failure_)) return false;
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
