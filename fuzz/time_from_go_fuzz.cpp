// time_from_go of any text never throws, and every time it yields is
// written by time_to_go as text that reads back as the same time.

#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "check.h"
#include "vazivedereziv/timestamps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const boost::posix_time::ptime time = time_from_go(text);
  const std::string written = time_to_go(time);
  if (time.is_special()) return 0;
  VAZFUZZ_CHECK(!written.empty());
  VAZFUZZ_CHECK(time_from_go(written) == time);
  return 0;
}
