// Whether engine replies may take the fast parser. The build compiles this
// file once per copy of the library: the benchmarks build one copy with
// VAZ_ENGINE_JSON_READER_ONLY, to measure jsoncpp's reader alone.

#include "common/config.h"

namespace vazivedereziv {
namespace detail {

#ifdef VAZ_ENGINE_JSON_READER_ONLY
const bool kEngineJsonFastPath = false;
#else
const bool kEngineJsonFastPath = true;
#endif

}  // namespace detail
}  // namespace vazivedereziv
