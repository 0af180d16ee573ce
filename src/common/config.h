#ifndef VAZIVEDEREZIV_SRC_COMMON_CONFIG_H_
#define VAZIVEDEREZIV_SRC_COMMON_CONFIG_H_

#include <cstddef>

// Fixed settings of the library. Nothing is read at run time. The settings
// that differ between copies of the library (the shipped one, and the test
// copies pointed at a throwaway engine and profile directory with shorter
// time limits) are defined in common/settings.cpp, the one source compiled
// once per copy; every other source is compiled once and reads them here.

namespace vazivedereziv {
namespace detail {

// The engine's Unix socket (it fits a socket address; checked where it is
// defined).
extern const char kEngineSocket[];
// The profile directory, with the trailing slash.
extern const char kProfileDirectory[];
extern const long kReceiveTimeoutMs;
extern const long kLockLimitMs;
// A reply larger than this ends its exchange as a receive failure, so that
// an engine that never stops sending cannot exhaust the caller's memory.
extern const std::size_t kMaxReplyBytes;
// The largest engine reply that is read as a JSON document; longer ones are
// refused unparsed, whichever parser would read them. The JSON library
// keeps a parsed document in up to about 80 times the memory of its text
// (deeply nested empty arrays; "[0,0,...]" about 50 times), so 24 MiB keeps
// the worst document near 2 GiB. Figures: docs/RELIABILITY.md.
extern const std::size_t kMaxJsonReplyBytes;
// False only in a copy built to measure jsoncpp's reader alone (bench/):
// every engine reply then goes to the reader.
extern const bool kEngineJsonFastPath;

constexpr const char kProfileSuffix[] = ".config";
// Bytes per receive call, and per chunk of a streamed request body.
constexpr std::size_t kReceiveBufferBytes = 8192;

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_COMMON_CONFIG_H_
