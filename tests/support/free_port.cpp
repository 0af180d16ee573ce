/*
 * Finds a port by letting the system pick one for TCP and then trying the same number for UDP,
 * closing each probe socket again so that the caller can bind it.
 */
#include "support/free_port.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <stdexcept>

namespace vaztest {

namespace {

// Binds a socket of type to port (0: any) on all addresses and gives the
// port it got, or 0.
uint16_t bind_port(int type, uint16_t port) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  uint16_t bound = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    bound = ntohs(address.sin_port);
  }
  close(fd);
  return bound;
}

}  // namespace

uint16_t free_port() {
  static std::mutex mutex;
  // Kept for the life of the process, since the system may offer a number again once its probe
  // socket is closed.
  static std::set<uint16_t> given;
  const std::lock_guard<std::mutex> lock(mutex);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const uint16_t port = bind_port(SOCK_STREAM, 0);
    if (port == 0 || given.count(port) != 0) continue;
    // A port taken on the UDP side comes back as 0, which differs from port, so another attempt
    // follows.
    if (bind_port(SOCK_DGRAM, port) != port) continue;
    given.insert(port);
    return port;
  }
  throw std::runtime_error("no free port for a port binding");
}

}  // namespace vaztest
