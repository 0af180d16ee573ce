#include "transport/socket.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/config.h"
#include "common/log.h"

namespace vazivedereziv {
namespace detail {

static_assert(sizeof(kEngineSocket) <= sizeof(sockaddr_un::sun_path),
              "the engine socket path does not fit a Unix socket address");

// Opens a socket and connects it to the engine. Failures are logged; the
// descriptor stays -1 only when no socket could be created.
int open_engine_socket() {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    VAZ_LOG("Fail to create remote socket.");
    return -1;
  }
  timeval limit;
  limit.tv_sec = kReceiveTimeoutMs / 1000;
  limit.tv_usec = (kReceiveTimeoutMs % 1000) * 1000;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
    VAZ_LOG("Fail to setsockopt, err = [%s]", std::strerror(errno));
  }
  // An engine that stops reading must not block the caller for good either.
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, kEngineSocket, sizeof kEngineSocket);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    VAZ_LOG("Fail to connect remote socket.");
  }
  return fd;
}

// Writes all of data; a short write continues where it stopped, so nothing
// is ever written twice. MSG_NOSIGNAL: a closed peer makes the write fail
// instead of raising SIGPIPE in the caller's process.
bool write_all(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t written = ::send(fd, data, length, MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace detail
}  // namespace vazivedereziv
