#include "vazivedereziv/timestamps.h"

#include "timestamps/engine_time.h"

#include <algorithm>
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

namespace vazivedereziv {
namespace detail {

bool time_from_engine_form(std::string_view text, boost::posix_time::ptime& out) {
  // "YYYY-MM-DDTHH:MM:SS", then ".digits" or nothing, then "Z" at the end.
  if (text.size() < kWholeSecondsLength + 1 || text.back() != 'Z') return false;
  // Each digit's value, or 10 and more for any other byte.
  const auto digit = [&text](std::string::size_type at) {
    return static_cast<unsigned>(static_cast<unsigned char>(text[at])) - '0';
  };
  const auto two = [&digit](std::string::size_type at) { return digit(at) * 10 + digit(at + 1); };
  const auto other = [&digit](std::string::size_type at) { return digit(at) > 9; };
  if (other(0) || other(1) || other(2) || other(3) || other(5) || other(6) || other(8) || other(9) || other(11) ||
      other(12) || other(14) || other(15) || other(17) || other(18) || text[4] != '-' || text[7] != '-' ||
      text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return false;
  }
  const int year = static_cast<int>(two(0) * 100 + two(2)), month = static_cast<int>(two(5)),
            day = static_cast<int>(two(8));
  const int hour = static_cast<int>(two(11)), minute = static_cast<int>(two(14)), second = static_cast<int>(two(17));
  // Go's zero time, which the engine writes for a running container's
  // FinishedAt, or any other year before 1400: no time, as the facet's
  // side answers for a year followed by "-" and a digit.
  if (year < 1400) {
    out = boost::posix_time::ptime(boost::posix_time::not_a_date_time);
    return true;
  }
  if (month < 1 || month > 12 || day < 1 ||
      day > boost::gregorian::gregorian_calendar::end_of_month_day(static_cast<unsigned short>(year),
                                                                    static_cast<unsigned short>(month)) ||
      hour > 23 || minute > 59 || second > 59) {
    return false;
  }
  // The facet keeps the first six digits of a fraction (microseconds) and
  // drops the rest.
  long microseconds = 0;
  std::string::size_type at = kWholeSecondsLength;
  if (text[at] == '.') {
    ++at;
    const std::string::size_type digits_end = text.size() - 1;
    if (at == digits_end) return false;
    const std::string::size_type kept_end = std::min(digits_end, at + 6);
    for (; at < kept_end; ++at) {
      if (digit(at) > 9) return false;
      microseconds = microseconds * 10 + static_cast<long>(digit(at));
    }
    for (std::string::size_type kept = 6 - (kept_end - (kWholeSecondsLength + 1)); kept > 0; --kept) {
      microseconds *= 10;
    }
    for (; at < digits_end; ++at) {
      if (digit(at) > 9) return false;
    }
  } else if (at != text.size() - 1) {
    return false;
  }
  // The days since 1970-01-01 of a date of the proleptic Gregorian
  // calendar (the date library's own), counted from March so that a leap
  // day ends its year.
  const int march_year = month <= 2 ? year - 1 : year;
  const int era = march_year / 400;
  const int year_of_era = march_year - era * 400;
  const int day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  const long days = static_cast<long>(era) * 146097 + day_of_era - 719468;
  const long seconds = days * 86400 + hour * 3600L + minute * 60L + second;
  static const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));
  out = kEpoch + boost::posix_time::microseconds(seconds * 1000000 + microseconds);
  return true;
}

boost::posix_time::ptime time_from_go_by_facet(const std::string& text) {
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

}  // namespace detail
}  // namespace vazivedereziv

boost::posix_time::ptime time_from_go(const std::string& text) {
  // The engine's own form, read without a stream and its locale (most of
  // what reading a time through the facet costs); anything else, as the
  // facet reads it.
  boost::posix_time::ptime time;
  if (vazivedereziv::detail::time_from_engine_form(text, time)) return time;
  return vazivedereziv::detail::time_from_go_by_facet(text);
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
