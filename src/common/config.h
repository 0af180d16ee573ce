#ifndef VAZIVEDEREZIV_SRC_COMMON_CONFIG_H_
#define VAZIVEDEREZIV_SRC_COMMON_CONFIG_H_

#include <chrono>
#include <cstddef>
#include <string>

#include "vazivedereziv/settings.h"

// The library's settings where its code uses them. Each accessor reads the
// process's settings record (vazivedereziv/settings.h) at the moment of the
// call, so a value is read where it is used and a change made between
// operations takes effect at the next one. A step that needs a value twice
// (a connect and the text that names its socket) reads it once and keeps
// it. Inline over the exported record, so that internal pieces compiled
// into a test program read the very record the library reads.

namespace vazivedereziv {
namespace detail {

// The engine's Unix socket (it fits a socket address: set() checks).
inline std::string engine_socket() { return Settings::get().engine_socket; }
// The profile directory, with the trailing slash.
inline std::string profile_directory() { return Settings::get().profile_directory; }
// The receive limit per read from the engine, in milliseconds.
inline long receive_limit_ms() { return static_cast<long>(Settings::get().receive_limit.count()); }
// The time limit of a profile file lock, in milliseconds.
inline long lock_limit_ms() { return static_cast<long>(Settings::get().lock_limit.count()); }
// A reply larger than this ends its exchange as a receive failure, so that
// an engine that never stops sending cannot exhaust the caller's memory.
inline std::size_t max_reply_bytes() { return static_cast<std::size_t>(Settings::get().reply_limit_bytes); }
// The largest engine reply that is read as a JSON document; longer ones are
// refused unparsed, whichever parser would read them. The JSON library
// keeps a parsed document in up to about 80 times the memory of its text
// (deeply nested empty arrays; "[0,0,...]" about 50 times), so 24 MiB keeps
// the worst document near 2 GiB. Figures: docs/RELIABILITY.md.
inline std::size_t max_json_reply_bytes() { return static_cast<std::size_t>(Settings::get().json_limit_bytes); }

// Reads of single values without copying the whole record (its strings
// included), for the steps of every exchange. Defined beside the record in
// the library itself, so only its own sources (not the internal pieces a
// test program compiles in) use them.
// Whether path is the engine socket the settings name now.
bool is_engine_socket(const std::string& path);
// The receive limit and the reply limit, read together.
struct ReceiveLimits {
  std::chrono::milliseconds receive_limit;
  std::size_t reply_limit_bytes;
};
ReceiveLimits receive_limits();
// max_json_reply_bytes() without the copy.
std::size_t json_limit_bytes();

// False only in a copy built to measure jsoncpp's reader alone (bench/):
// every engine reply then goes to the reader. (A property of the build, not
// a setting: common/engine_json_path.cpp.)
extern const bool kEngineJsonFastPath;

constexpr const char kProfileSuffix[] = ".config";
// Bytes per receive call, and per chunk of a streamed request body.
constexpr std::size_t kReceiveBufferBytes = 8192;

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_COMMON_CONFIG_H_
