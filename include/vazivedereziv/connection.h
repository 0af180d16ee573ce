#ifndef VAZIVEDEREZIV_CONNECTION_H_
#define VAZIVEDEREZIV_CONNECTION_H_

#include <cstdint>
#include <iosfwd>
#include <string>

#include "vazivedereziv/export.h"

class Message;

namespace vazivedereziv {
namespace detail {
struct ConnectionAccess;
}  // namespace detail
}  // namespace vazivedereziv

// The connection to the Docker Engine's Unix socket that a thread's
// exchanges run on.
//
// Every thread has a connection of its own, made on its first exchange and
// closed when the thread ends, so the library's operations may run on any
// number of threads at once without a lock. A lock around one shared
// connection would make every thread wait for the slowest exchange (a
// stop waits for the container's grace period, a stats sample a second);
// a connection per thread costs one idle socket per thread that calls the
// library, and keeps every exchange's request and reply on one socket.
// A Connection itself is not shared: it is used only by its own thread.
//
// When an exchange fails or the engine closes the connection, the socket is
// closed and the next send connects a fresh one to the socket the settings
// name (vazivedereziv/settings.h); so does the first send after the
// settings named another socket, and the first send of a process other
// than the one that connected (a forked child), which never reads or
// writes its parent's socket.
//
// On a socket's first exchange the connection asks the engine its API
// version ("GET /version") and from then on puts "/v" and the lower of the
// engine's and the library's version (1.41) before every request's path. A
// new socket asks again. An engine older than 1.40 is refused: every send
// on its socket fails without a word to the engine, failure() naming both
// versions and failure_code() 599.
class VAZ_EXPORT Connection {
 public:
  // The socket, or -1 when there is none.
  int32_t fd;

  // The calling thread's connection, made on its first call.
  static Connection& Get();

  // Opens and connects the socket; failures are logged, never thrown.
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends the whole request and parses the reply into reply. True when the
  // reply is complete or the engine closed the connection; false on a send
  // or receive failure (including the receive time limit).
  bool send(std::string request, Message& reply);

  // Sends a head rendered with chunked set, then body in chunked transfer
  // coding, then parses the reply; same result rule.
  bool send(std::string head, std::istream& body, Message& reply);

  // Why the last send got no complete reply, as a sentence that names the
  // socket and the system's reason, or the time limit; empty after a send
  // whose reply was complete.
  const std::string& failure() const { return failure_; }

  // The code an operation reports for the last send without a complete
  // reply: 0 when no reply came; 599, or the status the engine refused the
  // version request with, when the engine's API version could not be used.
  uint16_t failure_code() const;

  // The API version the requests on the current socket carry ("1.41");
  // empty before the socket's first exchange and after a refusal.
  std::string api_version() const;

 private:
  // Before each request: a socket of this process that can carry it.
  void prepare();
  // Asks the engine its API version unless the socket has done so, and
  // gives the version to send with; false, with failure_ set, when the
  // request cannot be sent with a version.
  bool negotiate(std::string& version);

  friend struct vazivedereziv::detail::ConnectionAccess;

  // The layout of this class is part of the library's ABI: what the
  // connection agreed with the engine is kept inside the library, beside
  // it (connection.cpp), not here.

  // The fork count (of the process's forks) at which fd was opened: a
  // later count is a forked child's.
  int32_t owner_;
  std::string failure_;
  // The socket path fd was connected to.
  std::string socket_;
};

#endif  // VAZIVEDEREZIV_CONNECTION_H_
