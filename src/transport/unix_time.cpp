#include "transport/unix_time.h"

#include <cstdio>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace vazivedereziv {
namespace detail {

namespace {

const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));

}  // namespace

std::string unix_time_query(const boost::posix_time::ptime& time) {
  if (time.is_special()) return std::string();
  const int64_t microseconds = (time - kEpoch).total_microseconds();
  // Floor division, so that times before the epoch keep a fraction in 0..1.
  int64_t seconds = microseconds / 1000000;
  int64_t fraction = microseconds % 1000000;
  if (fraction < 0) {
    fraction += 1000000;
    --seconds;
  }
  char text[48];
  std::snprintf(text, sizeof text, "%lld.%06lld000", static_cast<long long>(seconds),
                static_cast<long long>(fraction));
  return text;
}

boost::posix_time::ptime time_from_unix_nanoseconds(int64_t nanoseconds) {
  return kEpoch + boost::posix_time::microseconds(nanoseconds / 1000);
}

}  // namespace detail
}  // namespace vazivedereziv
