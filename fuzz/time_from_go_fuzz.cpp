// time_from_go of any text never throws, and every time it yields is
// written by time_to_go as text that reads back as the same time; the
// engine's own form read without the facet is what the facet reads.

#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "check.h"
#include "timestamps/engine_time.h"
#include "vazivedereziv/timestamps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const boost::posix_time::ptime time = time_from_go(text);
  boost::posix_time::ptime engine_form;
  if (vazivedereziv::detail::time_from_engine_form(text, engine_form)) {
    VAZFUZZ_CHECK(engine_form == vazivedereziv::detail::time_from_go_by_facet(text));
  }
  VAZFUZZ_CHECK(time == vazivedereziv::detail::time_from_go_by_facet(text));
  const std::string written = time_to_go(time);
  if (time.is_special()) return 0;
  VAZFUZZ_CHECK(!written.empty());
  VAZFUZZ_CHECK(time_from_go(written) == time);
  return 0;
}
