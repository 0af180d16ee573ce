// The time of an engine event, from its "timeNano" or its "time" member,
// at the edges of what converts. Out of range is a time that does not
// convert (not-a-date-time), never an overflow (the sanitizer build checks
// that no case has undefined behaviour).

#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "vazivedereziv/vazivedereziv.h"

namespace {

TEST(EventTime, ComesFromTimeNanoOrTimeAndOutOfRangeDoesNotConvert) {
  struct Case {
    const char* members;
    const char* expected;  // time_to_go of the event's time; "" for not-a-date-time
  };
  const Case cases[] = {
      {R"("time":1714521600,"timeNano":1714521600250000000)", "2024-05-01T00:00:00.250000Z"},
      {R"("time":1714521600)", "2024-05-01T00:00:00.000000Z"},
      {R"("timeNano":9223372036854775807)", "2262-04-11T23:47:16.854775Z"},
      {R"("timeNano":-9223372036854775808)", "1677-09-21T00:12:43.145225Z"},
      {R"("time":253402300799)", "9999-12-31T23:59:59.000000Z"},
      {R"("time":-17987443200)", "1400-01-01T00:00:00.000000Z"},
      // Seconds whose nanoseconds would overflow 64 bits, within the years
      // and beyond them.
      {R"("time":99999999999)", "5138-11-16T09:46:39.000000Z"},
      {R"("time":253402300800)", ""},
      {R"("time":-17987443201)", ""},
      {R"("time":9223372036854775807)", ""},
      {R"("time":-9223372036854775808)", ""},
      // Of another kind: not a time at all.
      {R"("time":1e300,"timeNano":"1714521600")", ""},
      {R"("timeNano":18446744073709551615)", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    Json::Value document;
    ASSERT_TRUE(Json::Reader().parse(std::string("{\"Type\":\"container\"") + (*c.members ? "," : "") +
                                         c.members + "}",
                                     document));
    const EngineEvent event = EngineEvent::from_json(document);
    if (*c.expected == '\0') {
      EXPECT_TRUE(event.time.is_not_a_date_time()) << event.time;
    } else {
      EXPECT_EQ(time_to_go(event.time), c.expected);
    }
    EXPECT_EQ(event.to_json()["type"].asString(), "container");
  }
}

}  // namespace
