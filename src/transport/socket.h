#ifndef VAZIVEDEREZIV_SRC_TRANSPORT_SOCKET_H_
#define VAZIVEDEREZIV_SRC_TRANSPORT_SOCKET_H_

#include <cstddef>

// The socket steps that the process-wide connection and the connections of
// streams share.

namespace vazivedereziv {
namespace detail {

// Opens a socket with the receive and send time limits and connects it to
// the engine's socket. Failures are logged; -1 only when no socket could be
// created (a failed connect leaves a socket whose first send fails).
int open_engine_socket();

// Writes all of data, continuing short writes; false when the peer is gone
// or the send limit passed. Never raises SIGPIPE.
bool write_all(int fd, const char* data, std::size_t length);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_TRANSPORT_SOCKET_H_
