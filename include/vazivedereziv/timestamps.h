#ifndef VAZIVEDEREZIV_TIMESTAMPS_H_
#define VAZIVEDEREZIV_TIMESTAMPS_H_

#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

#include "vazivedereziv/export.h"

// The engine's RFC 3339 text ("2015-01-06T15:47:31.485331387Z") as a UTC
// time at microsecond resolution; not-a-date-time when it does not parse.
// Never throws.
VAZ_EXPORT boost::posix_time::ptime time_from_go(const std::string& text);

// A time as engine text with six fraction digits ("...31.485331Z"); the
// special values as "not-a-date-time", "+infinity" and "-infinity".
VAZ_EXPORT std::string time_to_go(const boost::posix_time::ptime& time);

// Kept for callers of earlier releases; does nothing.
VAZ_EXPORT void sync_profile_with_container();

#endif  // VAZIVEDEREZIV_TIMESTAMPS_H_
