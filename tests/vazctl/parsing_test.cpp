// The tool's readings of times, durations and sizes, and the texts of its
// messages.

#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "vazctl.h"
#include "watch.h"

namespace {

namespace pt = boost::posix_time;

// Subtracting this from a ptime gives the Unix time in which the table of fixed times is written.
const pt::ptime kEpoch(boost::gregorian::date(1970, 1, 1));

// Sets TZ for one test and puts the earlier value back.
class LocalZone {
 public:
  // The zone lasts as long as the object, so it must be named and stand before the readings.
  explicit LocalZone(const char* zone) {
    const char* earlier = getenv("TZ");
    had_ = earlier != nullptr;
    // Copied before setenv(), which may overwrite the text getenv() pointed to.
    if (had_) earlier_ = earlier;
    setenv("TZ", zone, 1);
    // The C library's zone conversions need not look at TZ again by themselves, so tzset() applies
    // the change here and once more on the way back.
    tzset();
  }
  ~LocalZone() {
    if (had_) {
      setenv("TZ", earlier_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_ = false;
  std::string earlier_;
};

// Units add up: 1h1m1s1ms is 3661 seconds and 1000 microseconds, so 3661001000. A number without a
// unit is refused, and so is a minus sign, which leaves -1 free to mark refusals.
TEST(VazctlDurations, ReadsUnitsAsTheDockerCommandDoes) {
  const struct {
    const char* text;
    int64_t microseconds;  // -1: refused
  } cases[] = {
      {"500ms", 500000},  // once read as 500 minutes
      {"1m500ms", 60500000},
      {"10m", 600000000},
      {"45s", 45000000},
      {"1h30m", 5400000000},
      {"1.5h", 5400000000},
      {".5s", 500000},
      {"250us", 250},
      {"250\xc2\xb5s", 250},
      {"2000ns", 2},
      {"1h1m1s1ms", 3661001000},
      {"", -1},
      {"10", -1},
      {"m", -1},
      {"10x", -1},
      {"1..5s", -1},
      {".s", -1},
      {"-10m", -1},
      {"10 m", -1},
      {"99999999999h", -1},  // beyond what the docker command takes
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.text);
    pt::time_duration duration;
    const bool read = vazctl::parse_duration(entry.text, duration);
    EXPECT_EQ(read, entry.microseconds >= 0);
    if (read) {
      EXPECT_EQ(duration.total_microseconds(), entry.microseconds);
    }
  }
}

// 12:00 local in this zone is 10:00 UTC, so the row without a zone equals the one with +02:00 and
// lies 7200 seconds before the one with Z. The date alone is local midnight, 22:00 UTC on the day
// before.
TEST(VazctlTimes, ReadsFixedTimes) {
  // Central European time without the zone database: +02:00 in May.
  const LocalZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  const struct {
    const char* text;
    int64_t unix_microseconds;  // -1: refused
  } cases[] = {
      {"1714521600", 1714521600000000},
      {"1714521600.5", 1714521600500000},
      {"2024-05-01T12:00:00Z", 1714564800000000},
      {"2024-05-01T12:00:00.25Z", 1714564800250000},
      {"2024-05-01T12:00:00+02:00", 1714557600000000},
      {"2024-05-01T12:00:00", 1714557600000000},  // no zone: local
      {"2024-05-01", 1714514400000000},           // local midnight
      // As the docker command writes local times: a blank, seconds optional.
      {"2024-05-01 12:00:30", 1714557630000000},
      {"2024-05-01 12:00", 1714557600000000},
      {"2024-05-01T12:00", 1714557600000000},
      {"2024-05-01 12:00Z", 1714564800000000},
      {"2024-05-01 12", -1},
      {"2024-05-01 12:00:", -1},
      {"2024-05-01 12:00.5", -1},
      {"2024-13-01", -1},
      {"2024-05-01T25:00:00Z", -1},
      {"yesterday", -1},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.text);
    pt::ptime time;
    const bool read = vazctl::parse_time(entry.text, time);
    EXPECT_EQ(read, entry.unix_microseconds >= 0);
    if (read) {
      EXPECT_EQ((time - kEpoch).total_microseconds(), entry.unix_microseconds);
    }
  }
}

// The reading takes its own now somewhere between before and after, so the result lies between
// those two less 500 ms, with no tolerance to choose.
TEST(VazctlTimes, ReadsADurationBackFromNow) {
  const pt::ptime before = pt::microsec_clock::universal_time();
  pt::ptime time;
  ASSERT_TRUE(vazctl::parse_time("500ms", time));
  const pt::ptime after = pt::microsec_clock::universal_time();
  EXPECT_LE(time, after - pt::milliseconds(500));
  EXPECT_GE(time, before - pt::milliseconds(500));
}

// Units are powers of 1024 with or without the i: 2 GB is 2 * 1073741824. 8191p is 2^63 - 2^50 and
// still fits int64_t; 8192p is 2^63, one more than its largest value.
TEST(VazctlSizes, ReadsSizesAsTheDockerCommandDoes) {
  const struct {
    const char* text;
    int64_t bytes;  // -1: refused
  } cases[] = {
      {"512", 512},
      {"512b", 512},
      {"64k", 65536},
      {"64K", 65536},
      {"64kb", 65536},
      {"64KiB", 65536},
      {"1.5g", 1610612736},
      {"256MiB", 268435456},
      {"2 GB", 2147483648},
      {"3g", 3221225472},  // beyond 32 bits
      {"8191p", 9222246136947933184},
      {"8192p", -1},  // 2^63
      {"", -1},
      {"g", -1},
      {"1.g", -1},
      {"1x", -1},
      {"1gg", -1},
      {"-1", -1},
      {"1ib", -1},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.text);
    // Neither a size in the table nor its mark for refusal, so a reading that succeeds without
    // setting bytes fails the comparison.
    int64_t bytes = -7;
    const bool read = vazctl::parse_size(entry.text, bytes);
    EXPECT_EQ(read, entry.bytes >= 0);
    if (read) {
      EXPECT_EQ(bytes, entry.bytes);
    }
  }
}

// A JSON body gives its message, trimmed; other text gives its first line. With no body, 304 gets
// its standard phrase and 418 shows the bare number.
TEST(VazctlMessages, SaysTheEngineTextBesideItsStatus) {
  const struct {
    uint16_t code;
    const char* body;
    const char* text;
  } cases[] = {
      {404, "{\"message\":\"No such container: web\"}\n", "404 No such container: web"},
      {409, "{\"message\":\"  conflict  \\n\"}", "409 conflict"},
      {500, "plain text\nsecond line", "500 plain text"},
      {304, "", "304 Not Modified"},
      {418, "", "418"},
      {500, "{\"errorDetail\":{\"message\":\"denied\"}}", "500 denied"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.body);
    DockerError error;
    error.code = entry.code;
    error.message = entry.body;
    EXPECT_EQ(vazctl::error_text(error), entry.text);
  }
}

// Sizes are written by 1000, not by the 1024 of sizes read: 1500 is 1.5 kB. Ids lose a sha256:
// prefix before the first 12 characters are taken.
TEST(VazctlMessages, WritesSizesAndIdsShort) {
  EXPECT_EQ(vazctl::human_bytes(999), "999 B");
  EXPECT_EQ(vazctl::human_bytes(1500), "1.5 kB");
  EXPECT_EQ(vazctl::human_bytes(3200000), "3.2 MB");
  EXPECT_EQ(vazctl::short_id("sha256:0123456789abcdef0123"), "0123456789ab");
  EXPECT_EQ(vazctl::short_id("0123456789abcdef"), "0123456789ab");
}

}  // namespace
