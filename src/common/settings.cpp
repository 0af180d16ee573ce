// The settings of one copy of the library. The build compiles this file once
// per copy, with the copy's values as macros; the shipped values are the
// defaults below.

#include <sys/un.h>

#include "common/config.h"

#ifndef VAZ_ENGINE_SOCKET
#define VAZ_ENGINE_SOCKET "/var/run/docker.sock"
#endif

#ifndef VAZ_PROFILE_DIR
#define VAZ_PROFILE_DIR "/var/packages/Docker/etc/"
#endif

#ifndef VAZ_RECEIVE_TIMEOUT_MS
#define VAZ_RECEIVE_TIMEOUT_MS 60000
#endif

#ifndef VAZ_LOCK_LIMIT_MS
#define VAZ_LOCK_LIMIT_MS 30000
#endif

#ifndef VAZ_MAX_REPLY_BYTES
#define VAZ_MAX_REPLY_BYTES (256u * 1024u * 1024u)
#endif

#ifndef VAZ_MAX_JSON_BYTES
#define VAZ_MAX_JSON_BYTES (24u * 1024u * 1024u)
#endif

static_assert(sizeof(VAZ_ENGINE_SOCKET) <= sizeof(sockaddr_un::sun_path),
              "the engine socket path does not fit a Unix socket address");
static_assert(sizeof(VAZ_PROFILE_DIR) > 1 && VAZ_PROFILE_DIR[sizeof(VAZ_PROFILE_DIR) - 2] == '/',
              "the profile directory ends with a slash");

namespace vazivedereziv {
namespace detail {

const char kEngineSocket[] = VAZ_ENGINE_SOCKET;
const char kProfileDirectory[] = VAZ_PROFILE_DIR;
const long kReceiveTimeoutMs = VAZ_RECEIVE_TIMEOUT_MS;
const long kLockLimitMs = VAZ_LOCK_LIMIT_MS;
const std::size_t kMaxReplyBytes = VAZ_MAX_REPLY_BYTES;
const std::size_t kMaxJsonReplyBytes = VAZ_MAX_JSON_BYTES;
#ifdef VAZ_ENGINE_JSON_READER_ONLY
const bool kEngineJsonFastPath = false;
#else
const bool kEngineJsonFastPath = true;
#endif

}  // namespace detail
}  // namespace vazivedereziv
