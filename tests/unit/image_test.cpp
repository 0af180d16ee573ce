// Image names, the image record's conversions from and to the engine's
// image JSON, and the order of image list entries.

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include "vazivedereziv/image.h"

namespace {

using boost::posix_time::ptime;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using Texts = std::vector<std::string>;

// Text in, JSON tree out, for the literals in the cases below. A parse failure is recorded without
// stopping the test, so the caller still gets a value and the failure message shows both the text
// and the reader's errors.
Json::Value parse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  // newCharReader() returns a raw pointer that the caller owns, hence the unique_ptr.
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors))
      << text << ": " << errors;
  return value;
}

// Compact text, so that 0 written as a signed and as an unsigned number
// compare equal (Json::Value's own == tells them apart).
std::string compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  // An empty indentation puts the whole document on one line without spaces. jsoncpp writes object
  // members sorted by name, so expected texts must list "Config" before "Created" before "Id",
  // whatever order the record sets them in.
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

// The last argument is a count of microseconds, not the digits after the point: a time of
// 00:00:01.5 needs second 1 and micro 500000.
ptime time_of(int year, int month, int day, int hour, int minute, int second, int micro) {
  return ptime(boost::gregorian::date(year, month, day),
               boost::posix_time::hours(hour) + boost::posix_time::minutes(minute) +
                   boost::posix_time::seconds(second) + boost::posix_time::microseconds(micro));
}

// Field by field, so that a failure names the member that differs. A field added to Image has to
// be added here too, or the reading and round-trip tests will not notice it. Boost treats two
// not-a-date-time values as equal, which lets records without a creation time match.
void expect_same(const Image& expected, const Image& actual) {
  EXPECT_EQ(expected.id, actual.id);
  EXPECT_EQ(expected.size, actual.size);
  EXPECT_EQ(expected.virtual_size, actual.virtual_size);
  EXPECT_EQ(expected.created, actual.created);
  EXPECT_EQ(expected.working_dir, actual.working_dir);
  EXPECT_EQ(expected.cmd, actual.cmd);
  EXPECT_EQ(expected.entrypoint, actual.entrypoint);
  EXPECT_EQ(expected.exposed_ports, actual.exposed_ports);
  EXPECT_EQ(expected.volumes, actual.volumes);
  EXPECT_EQ(expected.env, actual.env);
}

// The colon is written even when a part is empty, so two empty parts give ":". The shape of the
// tag alone picks the separator: "14.04" gets ":" and "sha256:ff" gets "@".
TEST(ImageName, ConvertsToRepositoryColonTag) {
  struct Case {
    std::string repository;
    std::string tag;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"ubuntu", "14.04", "ubuntu:14.04"},
      {"ubuntu", "", "ubuntu:"},
      {"", "14.04", ":14.04"},
      {"", "", ":"},
      {"reg:5000/user/app", "1.0", "reg:5000/user/app:1.0"},
      // A digest in place of the tag is written after "@".
      {"busybox", "sha256:0123abcd", "busybox@sha256:0123abcd"},
      {"reg:5000/app", "sha256:ff", "reg:5000/app@sha256:ff"},
  };
  for (const Case& c : cases) {
    const Image::Name name(c.repository, c.tag);
    // Both fields must hold the arguments unchanged; the "@" may show up in the converted text
    // only.
    EXPECT_EQ(c.repository, name.repository);
    EXPECT_EQ(c.tag, name.tag);
    EXPECT_EQ(c.text, static_cast<std::string>(name));
  }
  const Image::Name unset;
  EXPECT_EQ(":", static_cast<std::string>(unset));
}

TEST(ImageName, ParsesReferencesAsTheDockerCommandDoes) {
  struct Case {
    std::string reference;
    std::string repository;
    std::string tag;
  };
  const std::vector<Case> cases = {
      {"ubuntu", "ubuntu", ""},
      {"ubuntu:14.04", "ubuntu", "14.04"},
      {"user/app:1.0", "user/app", "1.0"},
      // A colon before the last slash is a registry's port, not a tag.
      {"127.0.0.1:5000/app", "127.0.0.1:5000/app", ""},
      {"127.0.0.1:5000/user/app:v1", "127.0.0.1:5000/user/app", "v1"},
      // Digests: never split inside "sha256:HEX".
      {"busybox@sha256:0123", "busybox", "sha256:0123"},
      {"127.0.0.1:5000/app@sha256:0123", "127.0.0.1:5000/app", "sha256:0123"},
      {"app:1.0@sha256:0123", "app", "sha256:0123"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    const Image::Name name = Image::Name::parse(c.reference);
    EXPECT_EQ(c.repository, name.repository);
    EXPECT_EQ(c.tag, name.tag);
  }
  // The part before the colon may hold "+" and "." between its letters, and the part after it is
  // not limited to hex digits: "AbC=_-" passes.
  for (const char* digest : {"sha256:0123", "sha512:AbC=_-", "a+b.c:0"}) {
    EXPECT_TRUE(Image::is_digest(digest)) << digest;
  }
  // Each text breaks a rule: no colon, an empty side, an upper case algorithm, a slash or second
  // colon in the value, a separator at either end of the algorithm, or a line break within it.
  for (const char* tag : {"1.0", "", ":0123", "sha256:", "Sha256:0", "sha256:a/b", "sha256:a:b",
                          "-a:0", "a-:0", "a\r\n:0"}) {
    EXPECT_FALSE(Image::is_digest(tag)) << tag;
  }
}

TEST(ImageRecord, ReadsEngineDocument) {
  struct Case {
    const char* label;
    std::string document;
    Image expected;
  };
  // Expected from the fullest document. The nanoseconds .485331387 are cut to 485331 microseconds,
  // "NOEQUALS" is dropped for lack of "=", and "OPTS=a=b" splits at its first "=". Env keeps the
  // array's order, while ports and volumes are object keys and so come out sorted.
  Image full;
  full.id = "sha256:0123abcd";
  full.created = time_of(2015, 1, 6, 15, 47, 31, 485331);
  full.size = 1234;
  full.virtual_size = 5678;
  full.working_dir = "/srv";
  full.cmd = {"/bin/sh", "-c", "echo a b"};
  full.entrypoint = {"/init", "--"};
  full.env = {{"PATH", "/bin"}, {"EMPTY", ""}, {"OPTS", "a=b"}};
  full.exposed_ports = {"443/tcp", "80/tcp"};
  full.volumes = {"/a", "/data"};

  // Shared by three documents: Config absent, Config with null members and Config empty must all
  // read as the same record. The ".5" in their date means 500000 microseconds, not 5.
  Image bare;
  bare.id = "sha256:ff";
  bare.created = time_of(2020, 2, 29, 0, 0, 1, 500000);
  bare.size = 1;
  bare.virtual_size = 2;

  // The largest 64-bit size fits only an unsigned read. The date "yesterday" cannot be read, so
  // created keeps its default and the rest of the record is still filled.
  Image huge;
  huge.size = std::numeric_limits<uint64_t>::max();
  // The cast comes before the shift because 1 is an int, too narrow to shift by 40. The result is
  // 1099511627776.
  huge.virtual_size = uint64_t(1) << 40;

  const std::vector<Case> cases = {
      {"every field",
       R"({"Id":"sha256:0123abcd","Created":"2015-01-06T15:47:31.485331387Z",
           "Size":1234,"VirtualSize":5678,
           "Config":{"Cmd":["/bin/sh","-c","echo a b"],"Entrypoint":["/init","--"],
                     "Env":["PATH=/bin","EMPTY=","NOEQUALS","OPTS=a=b"],
                     "ExposedPorts":{"80/tcp":{},"443/tcp":{}},
                     "Volumes":{"/data":{},"/a":{}},"WorkingDir":"/srv",
                     "Image":"ignored","Labels":{"x":"y"}}})",
       full},
      {"no Config",
       R"({"Id":"sha256:ff","Created":"2020-02-29T00:00:01.5Z","Size":1,"VirtualSize":2})", bare},
      {"Config members null",
       R"({"Id":"sha256:ff","Created":"2020-02-29T00:00:01.5Z","Size":1,"VirtualSize":2,
           "Config":{"Cmd":null,"Entrypoint":null,"Env":null,"ExposedPorts":null,
                     "Volumes":null}})",
       bare},
      {"empty Config", R"({"Id":"sha256:ff","Created":"2020-02-29T00:00:01.5Z","Size":1,
                          "VirtualSize":2,"Config":{}})",
       bare},
      {"nothing at all", "{}", Image()},
      {"sizes beyond 32 bits",
       R"({"Size":18446744073709551615,"VirtualSize":1099511627776,"Created":"yesterday"})", huge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    expect_same(c.expected, Image(parse(c.document)));
  }
}

TEST(ImageRecord, LetsConversionErrorsThrough) {
  // load() catches these; the constructor itself does not.
  EXPECT_THROW(Image(parse(R"({"Size":"big"})")), Json::Exception);
  // A null ExposedPorts reads as empty, but an array has no member names to read and throws.
  EXPECT_THROW(Image(parse(R"({"Config":{"ExposedPorts":["80/tcp"]}})")), Json::Exception);
}

// Comparing text pins the exact shape: an empty list is left out of Config, while WorkingDir is
// written even when empty.
TEST(ImageRecord, WritesEngineShape) {
  struct Case {
    const char* label;
    Image record;
    std::string json;
  };
  Image full;
  full.id = "sha256:0123abcd";
  full.created = time_of(2015, 1, 6, 15, 47, 31, 485331);
  // Written through a signed type this value would come out as -1.
  full.size = std::numeric_limits<uint64_t>::max();
  full.virtual_size = 5678;
  full.working_dir = "/srv";
  full.cmd = {"/bin/sh", "-c"};
  full.entrypoint = {"/init"};
  full.env = {{"PATH", "/bin"}, {"EMPTY", ""}};
  // Given out of order on purpose: the ports become object keys, so "443/tcp" is written first.
  full.exposed_ports = {"80/tcp", "443/tcp"};
  full.volumes = {"/data"};

  // One list set and the others empty shows that each list is left out on its own account.
  Image only_cmd;
  only_cmd.cmd = {"sh"};

  const std::vector<Case> cases = {
      {"default record", Image(),
       R"({"Config":{"WorkingDir":""},"Created":"not-a-date-time","Id":"","Size":0,)"
       R"("VirtualSize":0})"},
      {"every field", full,
       R"({"Config":{"Cmd":["/bin/sh","-c"],"Entrypoint":["/init"],)"
       R"("Env":["PATH=/bin","EMPTY="],"ExposedPorts":{"443/tcp":{},"80/tcp":{}},)"
       R"("Volumes":{"/data":{}},"WorkingDir":"/srv"},)"
       R"("Created":"2015-01-06T15:47:31.485331Z","Id":"sha256:0123abcd",)"
       R"("Size":18446744073709551615,"VirtualSize":5678})"},
      {"one list set", only_cmd,
       R"({"Config":{"Cmd":["sh"],"WorkingDir":""},"Created":"not-a-date-time","Id":"",)"
       R"("Size":0,"VirtualSize":0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.json, compact(c.record.to_json()));
  }
}

TEST(ImageRecord, RoundTripsThroughEngineShape) {
  struct Case {
    const char* label;
    Image record;
    Image expected;
  };
  Image full;
  full.id = "sha256:0123abcd";
  // One microsecond before the year 2000, so any rounding up would change every part of the date.
  full.created = time_of(1999, 12, 31, 23, 59, 59, 999999);
  full.size = std::numeric_limits<uint64_t>::max();
  full.virtual_size = 7;
  full.working_dir = "/w d";
  // Out of order and with an empty last argument: a command must keep both its order and its empty
  // entries.
  full.cmd = {"b", "a", ""};
  full.entrypoint = {"x"};
  full.env = {{"Z", "1"}, {"A", "x=y"}, {"E", ""}};
  full.exposed_ports = {"443/tcp", "80/tcp"};
  full.volumes = {"/a", "/b"};

  // Starts as a copy of full, so only the three fields changed below can differ on the way back.
  Image unordered = full;
  unordered.exposed_ports = {"80/tcp", "443/tcp", "80/tcp"};
  unordered.volumes = {"/b", "/a", "/a"};
  // {"A=x", "y"} is written as "A=x=y" and read back as {"A", "x=y"}, which is what full holds.
  unordered.env = {{"Z", "1"}, {"A=x", "y"}, {"E", ""}};

  const std::vector<Case> cases = {
      {"ordered record", full, full},
      {"default record", Image(), Image()},
      // Sets come back sorted without duplicates; a key holding "=" comes
      // back split at its first "=".
      {"unordered sets, key with =", unordered, full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    expect_same(c.expected, Image(c.record.to_json()));
  }
}

Image::Description description(const std::string& id, const std::string& repository,
                               const Texts& tags) {
  Image::Description made;
  made.id = id;
  made.repository = repository;
  made.tags = tags;
  return made;
}

// Within one repository, a sorts before b only if the last tag of a comes before the first tag of
// b: {"1.0", "2.0"} precedes {"3.0"}, but {"1.0", "3.0"} and {"2.0"} have no order. Equal ids or
// an empty tag list also give no order.
TEST(ImageDescription, OrdersByRepositoryThenTagRanges) {
  struct Case {
    const char* label;
    Image::Description a;
    Image::Description b;
    bool a_less;
    bool b_less;
  };
  const std::vector<Case> cases = {
      {"repository decides first", description("1", "a", {"9"}), description("2", "b", {"1"}),
       true, false},
      {"repository bytes: upper case first", description("1", "Z", {"1"}),
       description("2", "a", {"1"}), true, false},
      {"tag ranges apart", description("1", "app", {"1.0", "2.0"}),
       description("2", "app", {"3.0"}), true, false},
      {"tag ranges interleave", description("1", "app", {"1.0", "3.0"}),
       description("2", "app", {"2.0"}), false, false},
      {"same first and last tag", description("1", "app", {"1.0"}),
       description("2", "app", {"1.0"}), false, false},
      {"tag bytes, not numbers", description("1", "app", {"10"}), description("2", "app", {"9"}),
       true, false},
      {"same image", description("1", "app", {"1.0"}), description("1", "app", {"2.0"}), false,
       false},
      {"no tags (an untagged image)", description("1", "app", {}),
       description("2", "app", {"1"}), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Both directions are checked because false one way does not mean true the other: for
    // overlapping ranges both are false.
    EXPECT_EQ(c.a_less, c.a < c.b);
    EXPECT_EQ(c.b_less, c.b < c.a);
  }
}

}  // namespace
