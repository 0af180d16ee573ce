#include "vazivedereziv/timestamps.h"

#include <exception>
#include <locale>
#include <sstream>
#include <stdexcept>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/lexical_cast.hpp>

namespace {

// Built once when the library is loaded and never changed, so any number of
// threads may convert at once. The input format has no dot before %f: the
// facet's fraction field reads the dot itself.
const std::locale kInputLocale(std::locale::classic(),
                               new boost::posix_time::time_input_facet("%Y-%m-%dT%H:%M:%S%fZ"));
const std::locale kOutputLocale(std::locale::classic(),
                                new boost::posix_time::time_facet("%Y-%m-%dT%H:%M:%S.%fZ"));

// Length of "YYYY-MM-DDTHH:MM:SS".
const std::string::size_type kWholeSecondsLength = 19;
// An offset outside -23:59..+23:59.
const long kNoOffset = 1L << 30;

boost::posix_time::ptime parse_engine_time(const std::string& text) {
  boost::posix_time::ptime result(boost::posix_time::not_a_date_time);
  try {
    std::istringstream input(text);
    input.imbue(kInputLocale);
    input >> result;
  } catch (const boost::bad_lexical_cast&) {
  } catch (const std::exception&) {
    // Malformed text is never the caller's exception.
    result = boost::posix_time::ptime(boost::posix_time::not_a_date_time);
  }
  return result;
}

// Go's zero time (0001-01-01T00:00:00Z), which the engine writes for a
// running container's FinishedAt, and any other year below the date
// library's 1400: the facet refuses it by throwing bad_year (twice, with the
// whole-seconds retry below), exceptions that cost more than the whole
// parse. Only a year followed by "-" and a digit is taken here, where no
// special-value name can match either, so the result is the facet's own.
bool is_year_before_1400(const std::string& text) {
  const std::string::size_type start = text.find_first_not_of(" \t\n\v\f\r");
  if (start == std::string::npos || text.size() < start + 6) return false;
  int year = 0;
  for (std::string::size_type i = start; i < start + 4; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    year = year * 10 + (text[i] - '0');
  }
  const char digit = text[start + 5];
  return year < 1400 && text[start + 4] == '-' && digit >= '0' && digit <= '9';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Where RFC 3339's numeric offset ("+02:00", "-05:30") begins in a time
// written as "YYYY-MM-DDTHH:MM:SS", an optional fraction and the offset
// (separators, as everywhere here, not compared); npos for any other text.
// minutes gets the offset east of UTC.
std::string::size_type numeric_offset(const std::string& text, long& minutes) {
  const std::string::size_type start = text.find_first_not_of(" \t\n\v\f\r");
  const char shape[] = "dddd-dd-ddTdd:dd:dd";
  if (start == std::string::npos || text.size() < start + kWholeSecondsLength + 6) {
    return std::string::npos;
  }
  for (std::string::size_type i = 0; i < kWholeSecondsLength; ++i) {
    if ((shape[i] == 'd') != is_digit(text[start + i])) return std::string::npos;
  }
  std::string::size_type at = start + kWholeSecondsLength;
  if (text[at] == '.') {
    const std::string::size_type digits = text.find_first_not_of("0123456789", at + 1);
    if (digits == std::string::npos || digits == at + 1) return std::string::npos;
    at = digits;
  }
  if (text.size() != at + 6 || (text[at] != '+' && text[at] != '-') || !is_digit(text[at + 1]) ||
      !is_digit(text[at + 2]) || text[at + 3] != ':' || !is_digit(text[at + 4]) || !is_digit(text[at + 5])) {
    return std::string::npos;
  }
  const long hours = (text[at + 1] - '0') * 10 + (text[at + 2] - '0');
  const long rest = (text[at + 4] - '0') * 10 + (text[at + 5] - '0');
  minutes = (hours * 60 + rest) * (text[at] == '-' ? -1 : 1);
  // Out of range: no offset that the time could be placed by.
  if (hours > 23 || rest > 59) minutes = kNoOffset;
  return at;
}

}  // namespace

boost::posix_time::ptime time_from_go(const std::string& text) {
  if (is_year_before_1400(text)) {
    return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
  }
  long offset_minutes = 0;
  const std::string::size_type offset_at = numeric_offset(text, offset_minutes);
  if (offset_at != std::string::npos) {
    // A local time and its offset: UTC is the local time less the offset.
    const boost::posix_time::ptime local = parse_engine_time(text.substr(0, offset_at));
    if (offset_minutes == kNoOffset || local.is_special()) {
      return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
    }
    const boost::posix_time::ptime utc = local - boost::posix_time::minutes(offset_minutes);
    // Only a time that a ptime can hold; anything else is no time.
    if (utc < boost::posix_time::ptime(boost::posix_time::min_date_time) ||
        utc > boost::posix_time::ptime(boost::posix_time::max_date_time)) {
      return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
    }
    return utc;
  }
  const boost::posix_time::ptime result = parse_engine_time(text);
  // The engine drops a fraction of zero ("2020-02-29T00:00:01Z", common for
  // images built reproducibly); such a time is whole seconds, not missing.
  if (result.is_not_a_date_time() && text.size() > kWholeSecondsLength &&
      (text[kWholeSecondsLength] == 'Z' || text[kWholeSecondsLength] == '+' ||
       text[kWholeSecondsLength] == '-')) {
    return parse_engine_time(text.substr(0, kWholeSecondsLength));
  }
  return result;
}

std::string time_to_go(const boost::posix_time::ptime& time) {
  std::ostringstream output;
  output.imbue(kOutputLocale);
  try {
    output << time;
  } catch (const std::out_of_range&) {
  }
  return output.str();
}

void sync_profile_with_container() {}
