#ifndef VAZIVEDEREZIV_SRC_TRANSPORT_API_VERSION_H_
#define VAZIVEDEREZIV_SRC_TRANSPORT_API_VERSION_H_

#include <cstdint>
#include <string>

#include "common/config.h"
#include "vazivedereziv/connection.h"
#include "vazivedereziv/message.h"

// The engine's API version, asked once per connection. Every request after
// that carries the version in its path ("/v1.41/containers/json"), so that
// an engine of a later release answers in the form this library reads, and
// an engine too old for what the library sends is refused before it
// misreads a request.

namespace vazivedereziv {
namespace detail {

// The newest API version the library speaks, and the oldest it accepts:
// 1.40 (Docker 19.03, Podman 3) is the oldest that knows every member the
// library sends.
extern const char kLibraryApiVersion[];  // "1.41"
extern const char kMinimumApiVersion[];  // "1.40"

// The request that asks the engine its version, rendered: "GET /version",
// the one path sent without a version.
std::string version_request_text();

// What an engine's answer to the version request allows.
struct VersionVerdict {
  // The version to send with: the lower of the engine's and the library's.
  // Empty when the answer allows none.
  std::string version;
  // When version is empty: the code an operation reports (599, or the
  // status of a refused reply), why, and whether the engine itself is too
  // old (which asking again on the same connection will not change).
  uint16_t code = 0;
  std::string failure;
  bool too_old = false;
};

// Judges a complete reply to version_request_text() whose body is body.
VersionVerdict judge_version_reply(const Message& reply, const std::string& body);

// text, a rendered request, with "/v" + version put before its path. A path
// that carries a version already ("/v1.40/...") is left as it is: its
// caller chose one.
std::string with_api_version(const std::string& text, const std::string& version);
// The same, in text itself: in place when its storage has room (a rendered
// request has some), else built anew as above, so that no storage given up
// while growing keeps a copy of what the request carries.
void put_api_version(std::string& text, const std::string& version);

// The version that the process-wide connection last negotiated with the
// engine at socket (or a stream asked for itself), for streams, which run
// on connections of their own and so need not ask on each; empty when none
// is known for that socket. Safe from any thread.
std::string known_api_version(const std::string& socket);
void remember_api_version(const std::string& socket, const std::string& version);
// Forgets it: the process-wide connection connects anew (the engine may
// have been restarted or replaced) and asks again.
void forget_api_version();

// "1.41" as a number that orders versions (1041); -1 when text is no
// version.
long api_version_number(const std::string& text);

// Access for the fuzz programs, which hand the connection sockets of their
// own: the socket in fd is taken as negotiated with version.
struct ConnectionAccess {
  static void assume_api_version(Connection& connection, const std::string& version);
};

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_TRANSPORT_API_VERSION_H_
