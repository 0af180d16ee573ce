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
  // Every 64-bit count of nanoseconds lies within Boost's years (1677 to
  // 2262), so no check is needed here.
  return kEpoch + boost::posix_time::microseconds(nanoseconds / 1000);
}

boost::posix_time::ptime time_from_unix_seconds(int64_t seconds) {
  // Boost's times run from 1400-01-01 to 9999-12-31 23:59:59; outside,
  // arithmetic on its 64-bit microseconds would overflow or give no date.
  constexpr int64_t kFirstSecond = -17987443200;
  constexpr int64_t kLastSecond = 253402300799;
  if (seconds < kFirstSecond || seconds > kLastSecond) return boost::posix_time::not_a_date_time;
  return kEpoch + boost::posix_time::seconds(static_cast<long>(seconds));
}

}  // namespace detail
}  // namespace vazivedereziv
