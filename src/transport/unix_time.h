#ifndef VAZIVEDEREZIV_SRC_TRANSPORT_UNIX_TIME_H_
#define VAZIVEDEREZIV_SRC_TRANSPORT_UNIX_TIME_H_

#include <cstdint>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

namespace vazivedereziv {
namespace detail {

// A time as the engine's query parameters take it ("since", "until"):
// Unix seconds with nine fraction digits, "1700000000.250000000". Empty for
// a special value (not-a-date-time, infinities).
std::string unix_time_query(const boost::posix_time::ptime& time);

// Nanoseconds since the Unix epoch as a time at microsecond resolution.
boost::posix_time::ptime time_from_unix_nanoseconds(int64_t nanoseconds);

// Seconds since the Unix epoch as a time; not-a-date-time for a count
// outside the years 1400 to 9999, which does not convert.
boost::posix_time::ptime time_from_unix_seconds(int64_t seconds);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_TRANSPORT_UNIX_TIME_H_
