/*
 * Checks the conversion between the engine's time text and Boost's ptime in both directions. One
 * table fixes what the reader accepts and how it turns offsets into UTC, another fixes the exact
 * text the writer gives, and a random run feeds the writer's text back to the reader. Text that
 * cannot be read is expected to give not-a-date-time instead of an exception. Both directions work
 * in microseconds within Boost's range of years, 1400 to 9999.
 */
#include <locale>
#include <random>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "vazivedereziv/timestamps.h"

namespace {

using boost::gregorian::date;
using boost::posix_time::hours;
using boost::posix_time::microseconds;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;

// Builds an expected time, midnight unless told otherwise. The date constructor throws for a day
// that does not exist or a year outside 1400 to 9999, so rows for such text expect kNotATime
// instead.
ptime at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, long micro = 0) {
  return ptime(date(static_cast<unsigned short>(year), static_cast<unsigned short>(month),
                    static_cast<unsigned short>(day)),
               hours(hour) + minutes(minute) + seconds(second) + microseconds(micro));
}

const ptime kNotATime(boost::posix_time::not_a_date_time);

TEST(TimestampsTest, ParsesEngineText) {
  // An offset is subtracted: 15:47:31.5-05:30 is 21:17:31.5 UTC. The range is checked after that
  // too: 1400-01-01T00:30 at +01:00 would fall in 1399, and 9999-12-31T23:30 at -01:00 in the year
  // 10000, so both fail. A missing zone reads as UTC, but an unknown letter in its place is
  // refused. Hour 24 rolls over to the next day. A month of one digit is read, a day of one digit
  // is not.
  const std::vector<std::pair<std::string, ptime>> cases = {
      {"2015-01-06T15:47:31.485331387Z", at(2015, 1, 6, 15, 47, 31, 485331)},
      {"2015-01-06T15:47:31.485331999Z", at(2015, 1, 6, 15, 47, 31, 485331)},  // truncated, not rounded
      {"2015-01-06T15:47:31.5Z", at(2015, 1, 6, 15, 47, 31, 500000)},
      {"2015-01-06T15:47:31.0005Z", at(2015, 1, 6, 15, 47, 31, 500)},
      // The engine writes whole seconds without a fraction.
      {"2015-01-06T15:47:31Z", at(2015, 1, 6, 15, 47, 31)},
      {"1970-01-01T00:00:00Z", at(1970, 1, 1)},
      // A numeric offset: the local time less the offset is UTC.
      {"2015-01-06T15:47:31+02:00", at(2015, 1, 6, 13, 47, 31)},
      {"2015-01-06T15:47:31.485331387+02:00", at(2015, 1, 6, 13, 47, 31, 485331)},
      {"2015-01-06T15:47:31.5-05:30", at(2015, 1, 6, 21, 17, 31, 500000)},
      {"2015-01-06T15:47:31-00:00", at(2015, 1, 6, 15, 47, 31)},
      {"2015-01-06T00:30:00+01:00", at(2015, 1, 5, 23, 30)},
      {"2015-12-31T23:30:00.25-01:00", at(2016, 1, 1, 0, 30, 0, 250000)},
      {"2015-01-06T15:47:31+24:00", kNotATime},
      {"2015-01-06T15:47:31+02:60", kNotATime},
      {"1400-01-01T00:30:00+01:00", kNotATime},
      {"9999-12-31T23:30:00-01:00", kNotATime},
      {"2015-01-06T15:47:31X", kNotATime},
      {"2015-01-06T15:47:31", at(2015, 1, 6, 15, 47, 31)},
      {"2015-03-04", at(2015, 3, 4)},
      {"0001-01-01T00:00:00Z", kNotATime},
      {"1399-12-31T23:59:59.999999Z", kNotATime},
      {"1400-01-01T00:00:00.000000Z", at(1400, 1, 1)},
      {"9999-12-31T23:59:59.999999Z", at(9999, 12, 31, 23, 59, 59, 999999)},
      {"2015-01-06T15:47:31.000000+02:00", at(2015, 1, 6, 13, 47, 31)},
      {"2015/01/06 15-47-31.1Z", at(2015, 1, 6, 15, 47, 31, 100000)},
      {"  \t2015-01-06T15:47:31.25Z", at(2015, 1, 6, 15, 47, 31, 250000)},
      {"2015-02-30T00:00:00.0Z", kNotATime},
      {"2016-02-29T00:00:00.0Z", at(2016, 2, 29)},
      // Leap days and month ends across centuries, and times before 1970.
      {"2000-02-29T12:00:00Z", at(2000, 2, 29, 12)},
      {"1600-02-29T23:59:59.5Z", at(1600, 2, 29, 23, 59, 59, 500000)},
      {"1900-02-29T00:00:00Z", kNotATime},
      {"1900-03-01T00:00:00Z", at(1900, 3, 1)},
      {"2100-02-28T08:00:00Z", at(2100, 2, 28, 8)},
      {"2100-03-01T00:00:00Z", at(2100, 3, 1)},
      {"2023-12-31T23:59:59.999999Z", at(2023, 12, 31, 23, 59, 59, 999999)},
      {"2024-01-01T00:00:00Z", at(2024, 1, 1)},
      {"1969-12-31T23:59:59.999999Z", at(1969, 12, 31, 23, 59, 59, 999999)},
      {"1400-02-28T00:00:01Z", at(1400, 2, 28, 0, 0, 1)},
      {"2015-04-31T00:00:00Z", kNotATime},
      {"2015-01-06T15:4a:31Z", kNotATime},
      {"2015-13-01T00:00:00.0Z", kNotATime},
      {"2015-3-04T00:00:00.0Z", at(2015, 3, 4)},
      {"2015-03-4T00:00:00.0Z", kNotATime},
      {"2015-01-06T24:00:00.0Z", at(2015, 1, 7)},
      {"", kNotATime},
      {"   ", kNotATime},
      {"yesterday", kNotATime},
      {"not-a-date-time", kNotATime},
      {"+infinity", ptime(boost::posix_time::pos_infin)},
      {"-infinity", ptime(boost::posix_time::neg_infin)},
      {"minimum-date-time", ptime(boost::posix_time::min_date_time)},
      {"maximum-date-time", ptime(boost::posix_time::max_date_time)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const ptime parsed = time_from_go(c.first);
    // == does not hold between two not-a-date-time values.
    if (c.second.is_not_a_date_time()) {
      EXPECT_TRUE(parsed.is_not_a_date_time()) << parsed;
    } else {
      // The infinities do equal themselves, so they can be compared here like ordinary times.
      EXPECT_EQ(c.second, parsed);
    }
  }
}

// A global locale that groups digits, to show that the output ignores it.
struct Grouping : std::numpunct<char> {
  char do_thousands_sep() const override { return '\''; }
  // The string holds the byte 1, not the digit: groups of a single digit, so that a stream using
  // this locale would write 2015 as 2'0'1'5.
  std::string do_grouping() const override { return "\1"; }
};

TEST(TimestampsTest, WritesEngineText) {
  // The locale owns the facet made with new and deletes it. Streams built from here on take up
  // this locale, until the old one is set again below.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new Grouping));
  // The fraction has six digits in each finite row: whole seconds end in .000000, and 7
  // microseconds are padded to .000007.
  const std::vector<std::pair<ptime, std::string>> cases = {
      {at(2015, 1, 6, 15, 47, 31, 485331), "2015-01-06T15:47:31.485331Z"},
      {at(2015, 1, 6, 15, 47, 31), "2015-01-06T15:47:31.000000Z"},
      {at(1400, 1, 1, 0, 0, 0, 7), "1400-01-01T00:00:00.000007Z"},
      {at(9999, 12, 31, 23, 59, 59, 999999), "9999-12-31T23:59:59.999999Z"},
      {kNotATime, "not-a-date-time"},
      {ptime(boost::posix_time::pos_infin), "+infinity"},
      {ptime(boost::posix_time::neg_infin), "-infinity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    // Not fatal on purpose of order: an ASSERT would leave the function before the locale is
    // restored, and later tests would run with grouped digits.
    EXPECT_EQ(c.second, time_to_go(c.first));
  }
  std::locale::global(previous);
  // Compared as text, because a not-a-date-time value does not equal itself.
  for (const char* word : {"not-a-date-time", "+infinity", "-infinity"}) {
    EXPECT_EQ(word, time_to_go(time_from_go(word)));
  }
}

TEST(TimestampsTest, RoundTripsEveryMicrosecondTime) {
  // A fixed seed, so a failing time turns up again on the next run with the same standard library.
  std::mt19937_64 random(20150106);
  // Day numbers run without gaps, so each number drawn between the two ends is a real date and no
  // month lengths need checking.
  const long first_day = date(1400, 1, 1).day_number();
  const long last_day = date(9999, 12, 31).day_number();
  std::uniform_int_distribution<long> day(first_day, last_day);
  // Both bounds are inclusive; the -1 keeps the largest draw at 23:59:59.999999 of the same day.
  // The product, 86400000000, needs more than 32 bits, hence the LL.
  std::uniform_int_distribution<long long> micro(0, 86400LL * 1000000 - 1);
  for (int i = 0; i < 5000; ++i) {
    const ptime time(date(static_cast<date::date_int_type>(day(random))), microseconds(micro(random)));
    const std::string text = time_to_go(time);
    // Fatal, to stop at the first bad time instead of reporting up to 5000 of them.
    ASSERT_EQ(time, time_from_go(text)) << text;
  }
}

}  // namespace
