// The container record read from the engine's inspection document.

#include "vazivedereziv/container.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "vazivedereziv/timestamps.h"

namespace {

// Builds a Container from inspection JSON and checks what the record holds and writes back. Text
// goes through the parse helper into the constructor, and the tests then read the fields,
// status_string() and to_json(). A table covers names, ids, state flags and numbers, while
// separate tests take unusable names, times, text of the wrong kind and health. The round-trip
// tests feed to_json() into a second Container to show that nothing the record keeps is lost.
// Malformed JSON in a test is reported as a failure by the helper, which still returns a value, so
// the test runs on.
Json::Value parse(const std::string& text) {
  Json::Value value;
  Json::Reader reader;
  EXPECT_TRUE(reader.parse(text, value, false)) << text;
  return value;
}

// One inspection document and the record it must give. The expected texts are C strings, but they
// are compared with std::string fields, so the comparison is by content and not by pointer.
struct RecordCase {
  const char* what;
  const char* document;
  const char* name;
  // Empty when the document has no "Id" or when it is not a string, as with the number 7; neither
  // stops the record from being built.
  const char* id;
  // A State without "Paused" counts as paused, even a null State, but a document with no State at
  // all gives false.
  bool paused;
  bool restarting;
  bool running;
  // Numbers that are not whole or do not fit a signed 32-bit integer give 0. A Pid of 2147483648
  // cut to 32 bits would turn negative, so the expected 0 shows that it is rejected, not wrapped.
  int32_t exit_code;
  int32_t pid;
  // The flags are tried in a fixed order: not running gives "exited", then paused, then
  // restarting, and "running" is what remains. With all three flags true the result is therefore
  // "paused".
  const char* status;
};

// The name loses its first character without a look at what it is: "/web" gives "web", but "web"
// gives "eb".
const RecordCase kRecordCases[] = {
    {"engine name with slash", R"({"Id":"c1","Name":"/web"})", "web", "c1", false, false, false, 0,
     0, "exited"},
    {"first character dropped whatever it is", R"({"Id":"c1","Name":"web"})", "eb", "c1", false,
     false, false, 0, 0, "exited"},
    {"no Id", R"({"Name":"/web"})", "web", "", false, false, false, 0, 0, "exited"},
    {"Id of another kind", R"({"Id":7,"Name":"/web"})", "web", "", false, false, false, 0, 0,
     "exited"},
    {"running without Paused counts as paused", R"({"Name":"/a","State":{"Running":true}})", "a",
     "", true, false, true, 0, 0, "paused"},
    {"State null counts as paused but not running", R"({"Name":"/a","State":null})", "a", "", true,
     false, false, 0, 0, "exited"},
    {"Running as the number 1 is false", R"({"Name":"/a","State":{"Running":1,"Paused":false}})",
     "a", "", false, false, false, 0, 0, "exited"},
    {"running", R"({"Name":"/a","State":{"Running":true,"Paused":false,"Pid":4242}})", "a", "",
     false, false, true, 0, 4242, "running"},
    {"restarting", R"({"Name":"/a","State":{"Running":true,"Paused":false,"Restarting":true}})",
     "a", "", false, true, true, 0, 0, "restarting"},
    {"paused wins over restarting",
     R"({"Name":"/a","State":{"Running":true,"Paused":true,"Restarting":true}})", "a", "", true,
     true, true, 0, 0, "paused"},
    {"not running wins over paused and restarting",
     R"({"Name":"/a","State":{"Running":false,"Paused":true,"Restarting":true}})", "a", "", true,
     true, false, 0, 0, "exited"},
    {"exit code kept, Pid as text is 0",
     R"({"Name":"/a","State":{"Paused":false,"ExitCode":137,"Pid":"12"}})", "a", "", false, false,
     false, 137, 0, "exited"},
    {"negative exit code", R"({"Name":"/a","State":{"Paused":false,"ExitCode":-1}})", "a", "",
     false, false, false, -1, 0, "exited"},
    {"numbers beyond 32 bits are 0",
     R"({"Name":"/a","State":{"Paused":false,"ExitCode":4294967296,"Pid":2147483648}})", "a", "",
     false, false, false, 0, 0, "exited"},
    {"exit code as a fraction is 0", R"({"Name":"/a","State":{"Paused":false,"ExitCode":1.5}})",
     "a", "", false, false, false, 0, 0, "exited"},
};

TEST(ContainerRecord, ReadsTheInspectionDocument) {
  for (const RecordCase& c : kRecordCases) {
    // Names the row in a failure message, since the same checks run for all rows.
    SCOPED_TRACE(c.what);
    const Container record(parse(c.document));
    EXPECT_EQ(c.name, record.name);
    EXPECT_EQ(c.id, record.id);
    EXPECT_EQ(c.paused, record.paused);
    EXPECT_EQ(c.restarting, record.restarting);
    EXPECT_EQ(c.running, record.running);
    EXPECT_EQ(c.exit_code, record.exit_code);
    EXPECT_EQ(c.pid, record.pid);
    EXPECT_EQ(c.status, record.status_string());
  }
}

// Dropping the first character must leave something, so "" and "/" fail like a name that is
// missing or not a string. The exception comes from the constructor, so a caller never holds a
// record without a name.
TEST(ContainerRecord, ThrowsOutOfRangeWithoutAUsableName) {
  const char* const documents[] = {
      R"({"Id":"c1"})",
      R"({"Id":"c1","Name":""})",
      R"({"Id":"c1","Name":"/"})",
      R"({"Id":"c1","Name":5})",
      R"({"Id":"c1","Name":null})",
  };
  for (const char* document : documents) {
    SCOPED_TRACE(document);
    EXPECT_THROW(Container{parse(document)}, std::out_of_range);
  }
}

TEST(ContainerRecord, StringMembersAndTimes) {
  const Container record(parse(R"({
    "AppArmorProfile": "docker-default",
    "Id": "4fa6e0f0c678",
    "Image": "sha256:e4f9",
    "Name": "/web",
    "Path": "sleep",
    "Created": "2015-01-06T15:47:31.485331387Z",
    "State": {"Running": true, "Paused": false, "Restarting": false,
              "StartedAt": "2015-01-06T15:47:32.072697474Z",
              "FinishedAt": "0001-01-01T00:00:00Z", "ExitCode": 0, "Pid": 2701},
    "Config": {"Env": ["A=1"]}
  })"));
  EXPECT_EQ("docker-default", record.apparmor_profile);
  EXPECT_EQ("sha256:e4f9", record.image);
  EXPECT_EQ("sleep", record.path);
  // The engine sends nine fractional digits and the record gives back six: .485331387 becomes
  // .485331.
  EXPECT_EQ("2015-01-06T15:47:31.485331Z", time_to_go(record.created));
  EXPECT_EQ("2015-01-06T15:47:32.072697Z", time_to_go(record.started_at));
  // The engine's zero time, as for a container that has not finished yet.
  EXPECT_TRUE(record.finished_at.is_not_a_date_time());
}

// A member of the wrong JSON kind reads like a missing one: the array in "Image" and the number in
// "Path" both give empty text. A date that does not parse gives not_a_date_time and does not
// throw.
TEST(ContainerRecord, MissingTextMembersAreEmpty) {
  const Container record(parse(R"({"Name":"/web","Image":["x"],"Path":3,"Created":"yesterday"})"));
  EXPECT_EQ("", record.apparmor_profile);
  EXPECT_EQ("", record.image);
  EXPECT_EQ("", record.path);
  EXPECT_TRUE(record.created.is_not_a_date_time());
  EXPECT_TRUE(record.started_at.is_not_a_date_time());
}

// The slash taken off the name is put back, times come out with six fractional digits, and
// "HostConfig" is gone because the record does not keep it.
TEST(ContainerRecord, ToJsonGivesTheInspectionShapeBack) {
  const Container record(parse(R"({
    "AppArmorProfile": "", "Id": "4fa6e0f0c678", "Image": "sha256:e4f9", "Name": "/web",
    "Path": "sleep", "Created": "2015-01-06T15:47:31.485331387Z",
    "State": {"Running": true, "Paused": false, "Restarting": false,
              "StartedAt": "2015-01-06T15:47:32.072697474Z",
              "FinishedAt": "0001-01-01T00:00:00Z", "ExitCode": 3, "Pid": 2701},
    "HostConfig": {"Privileged": true}
  })"));
  const Json::Value expected = parse(R"({
    "AppArmorProfile": "", "Id": "4fa6e0f0c678", "Image": "sha256:e4f9", "Name": "/web",
    "Path": "sleep", "Created": "2015-01-06T15:47:31.485331Z",
    "State": {"Running": true, "Paused": false, "Restarting": false,
              "StartedAt": "2015-01-06T15:47:32.072697Z",
              "FinishedAt": "not-a-date-time", "ExitCode": 3, "Pid": 2701}
  })");
  EXPECT_EQ(expected, record.to_json());

  // Read back, the written document gives the same record.
  const Container again(record.to_json());
  // For this to hold, the constructor must read "not-a-date-time" as an unset time again, and the
  // name must lose just the slash that to_json() added.
  EXPECT_EQ(expected, again.to_json());
  EXPECT_EQ("web", again.name);
}

TEST(ContainerRecord, HealthStatusAndLastOutput) {
  struct Case {
    const char* what;
    std::string health;  // the "Health" member of "State", empty for none
    // Stays empty for a status that is missing, not a string, or "none", which counts as having no
    // health check.
    std::string status;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"no health check", "", "", ""},
      {"starting, before any check", R"({"Status": "starting", "FailingStreak": 0, "Log": null})", "starting", ""},
      {"healthy: the last of the checks",
       R"({"Status": "healthy", "FailingStreak": 0, "Log": [
            {"Start": "2024-05-01T12:00:00Z", "ExitCode": 1, "Output": "first\n"},
            {"Start": "2024-05-01T12:00:05Z", "ExitCode": 0, "Output": "ok\n"}]})",
       "healthy", "ok\n"},
      {"unhealthy", R"({"Status": "unhealthy", "FailingStreak": 3, "Log": [{"ExitCode": 1, "Output": "refused"}]})",
       "unhealthy", "refused"},
      {"a check turned off", R"({"Status": "none"})", "", ""},
      {"odd kinds", R"({"Status": 3, "Log": [5]})", "", ""},
      {"not an object", R"("healthy")", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // State is left open here so that the health text can be added as raw JSON; the "}}" below
    // closes State and then the document. A row's text must therefore be one complete JSON value
    // of whatever kind.
    std::string document = R"({"Name": "/web", "State": {"Running": true, "Paused": false)";
    if (!c.health.empty()) document += R"(, "Health": )" + c.health;
    const Container record(parse(document + "}}"));
    EXPECT_EQ(c.status, record.health);
    EXPECT_EQ(c.output, record.health_output);
    // The written document carries it back.
    const Container again(record.to_json());
    EXPECT_EQ(c.status, again.health);
    EXPECT_EQ(c.output, again.health_output);
    // "Health" is written just when there is a status, so a document with "none" comes back
    // without the member.
    EXPECT_EQ(!c.status.empty(), record.to_json()["State"].isMember("Health"));
  }
  // Podman before 4.3 names the member "Healthcheck".
  const Container podman(parse(R"({"Name": "/web", "State": {"Paused": false,
      "Healthcheck": {"Status": "healthy", "Log": [{"Output": "up"}]}}})"));
  EXPECT_EQ("healthy", podman.health);
  EXPECT_EQ("up", podman.health_output);
}

// Without State, paused is false, unlike the null State in the table above, which counts as
// paused.
TEST(ContainerRecord, ToJsonOfADocumentWithoutState) {
  const Json::Value written = Container(parse(R"({"Name":"/w"})")).to_json();
  EXPECT_EQ(false, written["State"]["Paused"].asBool());
  EXPECT_EQ(false, written["State"]["Running"].asBool());
  EXPECT_EQ("not-a-date-time", written["Created"].asString());
  EXPECT_EQ("/w", written["Name"].asString());
  EXPECT_EQ("", written["Id"].asString());
  // asString() gives "" for a missing member too, so isMember is what shows that the empty Id was
  // really written.
  EXPECT_TRUE(written.isMember("Id"));
  EXPECT_TRUE(written.isMember("Path"));
}

}  // namespace
