#ifndef VAZIVEDEREZIV_SRC_TIMESTAMPS_ENGINE_TIME_H_
#define VAZIVEDEREZIV_SRC_TIMESTAMPS_ENGINE_TIME_H_

#include <string>
#include <string_view>

#include <boost/date_time/posix_time/ptime.hpp>

// The two ways time_from_go reads a time, apart for the fuzz target that
// holds them to one answer.

namespace vazivedereziv {
namespace detail {

// The engine's own form, "YYYY-MM-DDTHH:MM:SS[.digits]Z" with a valid date
// from the year 1400: true with out set as the facet reads it (the first six
// digits of the fraction); with a year before 1400 (Go's zero time): true
// with out not_a_date_time, as time_from_go answers; false for any other
// text, which only the facet can judge.
bool time_from_engine_form(std::string_view text, boost::posix_time::ptime& out);

// time_from_go through the date library's input facet alone.
boost::posix_time::ptime time_from_go_by_facet(const std::string& text);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_TIMESTAMPS_ENGINE_TIME_H_
