#ifndef VAZIVEDEREZIV_SRC_COMMON_CONFIG_H_
#define VAZIVEDEREZIV_SRC_COMMON_CONFIG_H_

#include <cstddef>

// Fixed settings of the library. Nothing is read at run time; a build can
// override them with macros (the test copies point them at a throwaway
// engine and profile directory and shorten the time limits).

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

// A reply larger than this ends its exchange as a receive failure, so that
// an engine that never stops sending cannot exhaust the caller's memory.
#ifndef VAZ_MAX_REPLY_BYTES
#define VAZ_MAX_REPLY_BYTES (256u * 1024u * 1024u)
#endif

namespace vazivedereziv {
namespace detail {

constexpr const char kEngineSocket[] = VAZ_ENGINE_SOCKET;
// With the trailing slash.
constexpr const char kProfileDirectory[] = VAZ_PROFILE_DIR;
constexpr const char kProfileSuffix[] = ".config";
constexpr long kReceiveTimeoutMs = VAZ_RECEIVE_TIMEOUT_MS;
constexpr long kLockLimitMs = VAZ_LOCK_LIMIT_MS;
constexpr std::size_t kMaxReplyBytes = VAZ_MAX_REPLY_BYTES;
// Bytes per receive call, and per chunk of a streamed request body.
constexpr std::size_t kReceiveBufferBytes = 8192;

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_COMMON_CONFIG_H_
