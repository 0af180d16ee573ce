#include "transport/socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "common/config.h"
#include "common/log.h"
#include "vazivedereziv/stop_handle.h"

namespace vazivedereziv {
namespace detail {

const char kStopped[] = "stopped by its stop handle";

namespace {

// How often a wait looks at a stop handle that has no eventfd.
constexpr long kStopStepMs = 50;

// The time limit as people write it: "60 s", "1.5 s".
std::string limit_text() {
  char text[32];
  const long limit_ms = receive_limit_ms();
  if (limit_ms % 1000 == 0) {
    std::snprintf(text, sizeof text, "%ld s", limit_ms / 1000);
  } else {
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(limit_ms) / 1000.0);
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

}  // namespace

std::string engine_reason(const char* what, int error_number, const std::string& socket_path) {
  return std::string(what) + " the Docker Engine at " + socket_path + ": " + system_reason(error_number);
}

std::string engine_reason(const char* what, int error_number) {
  return engine_reason(what, error_number, engine_socket());
}

std::string no_answer_text() { return "the Docker Engine did not answer within " + limit_text(); }

const char kReplyClosed[] = "the Docker Engine closed the connection before its reply was complete";

std::string not_http_text(const char* reason) {
  return std::string("the Docker Engine at ") + engine_socket() + " sent a reply that is not valid HTTP (" + reason +
         ")";
}

std::string reply_limit_text() {
  return "the reply of the Docker Engine exceeds the reply limit of " + std::to_string(max_reply_bytes()) + " bytes";
}

Clock::time_point deadline_from_now() {
  return Clock::now() + std::chrono::milliseconds(receive_limit_ms());
}

// Opens a socket and connects it to the engine. Failures are logged and
// described in failure; the descriptor stays -1 only when no socket could
// be created.
int open_engine_socket(std::string& failure) { return open_engine_socket(failure, engine_socket()); }

int open_engine_socket(std::string& failure, const std::string& socket_path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    failure = engine_reason("cannot reach", errno, socket_path);
    VAZ_LOG("Fail to create remote socket.");
    return -1;
  }
  // The limit is kept by waiting in poll (see wait_until); the socket
  // option stays as a second bound on every call.
  const long limit_ms = receive_limit_ms();
  timeval limit;
  limit.tv_sec = limit_ms / 1000;
  limit.tv_usec = (limit_ms % 1000) * 1000;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
    VAZ_LOG("Fail to setsockopt, err = [%s]", std::strerror(errno));
  }
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // Settings::set keeps the path shorter than sun_path.
  std::memcpy(address.sun_path, socket_path.c_str(), std::min(socket_path.size() + 1, sizeof address.sun_path));
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    failure = engine_reason("cannot reach", errno, socket_path);
    VAZ_LOG("Fail to connect remote socket.");
  }
  return fd;
}

// Waits until fd is ready for events or the deadline passes. A signal that
// interrupts the wait does not restart the limit: the wait goes on with the
// time that is left. (A blocking call with the socket's time-out option
// would start the whole limit anew after each interruption, and a host with
// a periodic timer would never see it end.)
Wait wait_until(int fd, short events, Clock::time_point deadline, const StopHandle* stop) {
  for (;;) {
    if (stop != nullptr && stop->stopped()) return Wait::stopped;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return Wait::limit;
    // The handle's deadline ends the wait as well; it is judged above.
    Clock::time_point until = deadline;
    if (stop != nullptr) until = std::min(until, stop->deadline());
    // Rounded up, so that the wait never ends a little early and spins.
    long left_ms =
        until == kNoDeadline
            ? -1
            : static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    until - now + std::chrono::microseconds(999))
                                    .count());
    // A handle without its eventfd is looked at in steps.
    if (stop != nullptr && stop->fd() == -1 && (left_ms < 0 || left_ms > kStopStepMs)) left_ms = kStopStepMs;
    pollfd poll_fds[2];
    poll_fds[0].fd = fd;
    poll_fds[0].events = events;
    poll_fds[0].revents = 0;
    poll_fds[1].fd = stop != nullptr ? stop->fd() : -1;
    poll_fds[1].events = POLLIN;
    poll_fds[1].revents = 0;
    const int ready = poll(poll_fds, poll_fds[1].fd == -1 ? 1 : 2, static_cast<int>(left_ms));
    if (ready > 0 && poll_fds[1].revents != 0) return Wait::stopped;
    if (ready > 0) return Wait::ready;
    if (ready < 0 && errno != EINTR) return Wait::failed;
  }
}

bool send_rendered(int fd, const std::string& text, std::string& failure, const StopHandle* stop) {
  if (text.empty()) {
    failure = "the request was not sent: it cannot be written as HTTP";
    return false;
  }
  return write_all(fd, text.data(), text.size(), failure, stop);
}

Received receive_some(int fd, char* buffer, std::size_t size, Clock::time_point deadline, bool reset_closes,
                      std::size_t& count, const StopHandle* stop, bool peek) {
  for (;;) {
    if (stop != nullptr && stop->stopped()) return Received::stopped;
    // Bytes that are there already need no wait: a log pours in faster than
    // one poll per read would allow.
    const ssize_t got = recv(fd, buffer, size, MSG_DONTWAIT | (peek ? MSG_PEEK : 0));
    if (got > 0) {
      count = static_cast<std::size_t>(got);
      return Received::data;
    }
    if (got == 0) return Received::closed;
    if (errno == EINTR) continue;
    if (reset_closes && errno == ECONNRESET) return Received::closed;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Received::failed;
    // A signal of the caller's process interrupts the wait, not the read.
    const Wait ready = wait_until(fd, POLLIN, deadline, stop);
    if (ready == Wait::failed) return Received::failed;
    if (ready == Wait::limit) return Received::silent;
    if (ready == Wait::stopped) return Received::stopped;
  }
}

// Writes all of data; a short write continues where it stopped, so nothing
// is ever written twice. The limit holds per write that makes progress.
// MSG_NOSIGNAL: a closed peer makes the write fail instead of raising
// SIGPIPE in the caller's process.
bool write_all(int fd, const char* data, size_t length, std::string& failure, const StopHandle* stop) {
  // Set when a write has to wait (most requests go out in one call, which
  // then needs no clock and no settings).
  Clock::time_point deadline = Clock::time_point::min();
  while (length > 0) {
    if (stop != nullptr && stop->stopped()) {
      failure = kStopped;
      return false;
    }
    const ssize_t written = ::send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        failure = engine_reason("cannot send to", errno);
        return false;
      }
      if (deadline == Clock::time_point::min()) deadline = deadline_from_now();
      const Wait wait = wait_until(fd, POLLOUT, deadline, stop);
      if (wait == Wait::stopped) {
        failure = kStopped;
        return false;
      }
      if (wait == Wait::limit) {
        failure = "the Docker Engine did not take the request within " + limit_text();
        return false;
      }
      if (wait == Wait::failed) {
        failure = engine_reason("cannot send to", errno);
        return false;
      }
      continue;
    }
    data += written;
    length -= static_cast<size_t>(written);
    deadline = Clock::time_point::min();
  }
  return true;
}

}  // namespace detail
}  // namespace vazivedereziv
