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

}  // namespace

boost::posix_time::ptime time_from_go(const std::string& text) {
  if (is_year_before_1400(text)) {
    return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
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
