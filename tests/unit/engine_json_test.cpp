// The engine's replies are parsed by a fast parser, falling back to the JSON
// library's reader. Every case holds the result to the reader's, value for
// value; the fast column says whether the fast parser itself takes the text,
// so that a fast path that silently always falls back fails here too.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "common/engine_json.h"
#include "common/json_text.h"
#include "support/json_identity.h"
#include "vazivedereziv/container.h"

namespace {

using vazivedereziv::detail::kEngineJsonPadding;
using vazivedereziv::detail::parse_engine_json;
using vazivedereziv::detail::parse_engine_json_fast;
using vazivedereziv::detail::parse_json;

enum Fast { kFastTakes, kReaderOnly };

struct Case {
  const char* rule;
  std::string text;
  Fast fast;
};

std::string nested(int depth, const std::string& inside) {
  return std::string(depth, '[') + inside + std::string(depth, ']');
}

const std::string kInspect =
    R"({"Id":"b8f9","Name":"/web","Created":"2026-12-22T19:26:49.516164453Z","Path":"httpd",)"
    R"("Args":["-f","-p","80"],"State":{"Status":"running","Running":true,"Pid":26272,)"
    R"("ExitCode":0,"Error":"","FinishedAt":"0001-01-01T00:00:00Z"},"HostConfig":{"Memory":0,)"
    R"("CpuShares":0,"PortBindings":{"80/tcp":[{"HostIp":"","HostPort":"8080"}]},)"
    R"("Binds":null,"ShmSize":67108864},"Config":{"Labels":{"com.example.nas.package":"webapp"}}})";

std::vector<Case> cases() {
  return {
      {"engine document", kInspect, kFastTakes},
      {"empty object and array", R"({"a":{},"b":[]})", kFastTakes},
      // Numbers: the reader's int / uint / real classification.
      {"zero is an int", "[0]", kFastTakes},
      {"minus zero integer is an int 0", "[-0]", kFastTakes},
      {"largest int", "[2147483647]", kFastTakes},
      {"above INT_MAX is a uint", "[2147483648]", kFastTakes},
      {"below INT_MIN stays an int", "[-2147483649]", kFastTakes},
      {"largest int64 is a uint", "[9223372036854775807]", kFastTakes},
      {"above int64 is a uint", "[9223372036854775808]", kFastTakes},
      {"largest uint64", "[18446744073709551615]", kFastTakes},
      {"smallest int64", "[-9223372036854775808]", kFastTakes},
      {"above uint64 becomes a real", "[18446744073709551616]", kReaderOnly},
      {"below int64 becomes a real", "[-9223372036854775809]", kReaderOnly},
      {"long integer becomes a real", "[123456789012345678901234567890]", kReaderOnly},
      {"fraction", "[1.5, -0.25, 0.1]", kFastTakes},
      {"exponent makes a real", "[1e2, 1E-2, 2e+3]", kFastTakes},
      {"minus zero real keeps its sign", "[-0.0]", kFastTakes},
      {"nearest double", "[2.2250738585072011e-308, 9007199254740993, 1.7976931348623157e308]",
       kFastTakes},
      {"underflow to zero", "[1e-400]", kFastTakes},
      {"overflow refused", "[1e400]", kReaderOnly},
      {"number the reader alone takes: leading zero", "[01]", kReaderOnly},
      {"number the reader alone takes: bare minus", "[-]", kReaderOnly},
      {"number the reader alone takes: no fraction digits", "[1.]", kReaderOnly},
      {"number refused by both: exponent without digits", "[1e]", kReaderOnly},
      // Strings: escapes, surrogate pairs, embedded NULs.
      {"escapes", R"(["\" \\ \/ \b \f \n \r \t"])", kFastTakes},
      {"unicode escape", R"(["caf\u00e9 \u20AC"])", kFastTakes},
      {"surrogate pair", R"(["\ud83d\ude00"])", kFastTakes},
      {"escaped NUL inside a string", R"(["a\u0000b"])", kFastTakes},
      {"empty string", R"(["", {"Error":""}])", kFastTakes},
      {"lone low surrogate (reader encodes it)", R"(["\udc00"])", kReaderOnly},
      {"high surrogate before a non-surrogate (reader combines them)", R"(["\ud800\u0041"])",
       kReaderOnly},
      {"high surrogate at the end refused", R"(["\ud800"])", kReaderOnly},
      {"unknown escape refused", R"(["\x41"])", kReaderOnly},
      {"raw control byte (reader keeps it)", std::string("[\"a\tb\"]"), kReaderOnly},
      {"raw NUL byte inside a string (reader keeps it)", std::string("[\"a\0b\"]", 7),
       kReaderOnly},
      {"invalid UTF-8 (reader keeps the bytes)", "[\"\xff\xfe\"]", kReaderOnly},
      {"valid UTF-8", "[\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"]", kFastTakes},
      // Objects: member order, duplicate keys, unusual names.
      {"members sorted as the reader sorts them", R"({"b":1,"a":2,"B":3,"":4,"aa":5})",
       kFastTakes},
      {"duplicate key: the last value wins", R"({"a":1,"a":{"b":2}})", kFastTakes},
      {"duplicate key replaces an object whole", R"({"Id":{"x":1,"y":2},"Id":[3]})", kFastTakes},
      {"escaped NUL inside a key", R"({"a\u0000b":1,"a":2})", kFastTakes},
      {"escaped key equal to a known name", R"({"\u0049d":"x","Id":"y"})", kFastTakes},
      {"long unknown key", R"({"com.example.a.very.long.label.name.over.thirty.two":1})",
       kFastTakes},
      // Documents as a whole.
      {"scalar documents", "\"text\"", kFastTakes},
      {"null document", "null", kFastTakes},
      {"literal document", " true ", kFastTakes},
      {"nesting at the reader's limit", nested(1000, ""), kFastTakes},
      {"nesting with a value at the limit", nested(999, "1"), kFastTakes},
      {"nesting beyond the reader's limit refused", nested(1001, ""), kReaderOnly},
      {"value beyond the reader's limit refused", nested(1000, "1"), kReaderOnly},
      {"comments (reader skips them)", "{/* c */\"a\":1 // d\n}", kReaderOnly},
      {"text after the document (reader ignores it)", "{\"a\":1} trailing", kReaderOnly},
      {"byte-order mark", "\xef\xbb\xbf{\"a\":1}", kReaderOnly},
      {"empty text refused", "", kReaderOnly},
      {"blank text refused", " \n", kReaderOnly},
      {"cut document refused", R"({"a":[1,2)", kReaderOnly},
      {"trailing comma refused", "[1,]", kReaderOnly},
      {"missing comma refused", "[1 2]", kReaderOnly},
      {"not JSON refused", "page not found", kReaderOnly},
  };
}

class EngineJsonCase : public ::testing::TestWithParam<Case> {};

// The text as the transport holds it (room for the parser to read past the
// end) and as a plain string (copied for the parser).
std::vector<std::string> layouts(const std::string& text) {
  std::string padded = text;
  padded.reserve(text.size() + kEngineJsonPadding);
  std::string tight;
  tight.assign(text);
  tight.shrink_to_fit();
  return {padded, tight};
}

TEST_P(EngineJsonCase, SameAsTheReader) {
  const Case& c = GetParam();
  Json::Value expected;
  const bool reader_takes = parse_json(c.text, expected, false);
  for (const std::string& text : layouts(c.text)) {
    Json::Value parsed(Json::objectValue);
    parsed["stale"] = 1;
    const bool takes = parse_engine_json(text, parsed);
    EXPECT_EQ(takes, reader_takes) << c.rule;
    if (reader_takes) {
      EXPECT_TRUE(vaztest::same_json(parsed, expected))
          << c.rule << "\nreader: " << expected.toStyledString() << "fast: " << parsed.toStyledString();
    }

    Json::Value fast;
    const bool fast_takes = parse_engine_json_fast(text, fast);
    EXPECT_EQ(fast_takes, c.fast == kFastTakes) << c.rule;
    if (fast_takes) {
      EXPECT_TRUE(reader_takes) << c.rule;
      EXPECT_TRUE(vaztest::same_json(fast, expected)) << c.rule;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, EngineJsonCase, ::testing::ValuesIn(cases()));

// A document bigger than the parser keeps between replies is parsed with
// buffers of its own, and the next small one still parses.
TEST(EngineJson, LargeDocumentThenSmall) {
  std::string big = "[";
  for (int i = 0; i < 200000; ++i) big += "\"abcdefghij\",";
  big += "0]";
  Json::Value value;
  ASSERT_TRUE(parse_engine_json_fast(big, value));
  EXPECT_EQ(value.size(), 200001u);
  ASSERT_TRUE(parse_engine_json_fast(kInspect, value));
  EXPECT_EQ(value["State"]["Pid"].asInt(), 26272);
}

// Keys that the parser takes from its table of engine names stay valid in
// a copy that outlives the parse and in one that is changed afterwards.
TEST(EngineJson, KnownNamesSurviveCopies) {
  Json::Value copy;
  {
    Json::Value value;
    ASSERT_TRUE(parse_engine_json_fast(kInspect, value));
    copy = value;
  }
  copy["State"]["Status"] = "exited";
  copy["Extra"] = true;
  Json::Value expected;
  ASSERT_TRUE(parse_json(kInspect, expected, false));
  expected["State"]["Status"] = "exited";
  expected["Extra"] = true;
  EXPECT_TRUE(vaztest::same_json(copy, expected));
  EXPECT_EQ(copy.getMemberNames(), expected.getMemberNames());
}

// A record leaves out the members it does not read, and keeps the others
// whole, duplicates resolved as the reader resolves them.
struct RecordCase {
  const char* rule;
  const vazivedereziv::detail::RecordMembers* records;
  std::string text;
};

class EngineJsonRecords : public ::testing::TestWithParam<RecordCase> {};

TEST_P(EngineJsonRecords, KeepsWhatTheRecordReads) {
  const RecordCase& c = GetParam();
  Json::Value full;
  ASSERT_TRUE(parse_json(c.text, full, false)) << c.rule;
  Json::Value parsed;
  ASSERT_TRUE(parse_engine_json_fast(c.text, parsed, c.records)) << c.rule;
  EXPECT_TRUE(vaztest::same_json(parsed, vaztest::restricted(full, c.records->names)))
      << c.rule << "\nparsed: " << parsed.toStyledString();
}

INSTANTIATE_TEST_SUITE_P(
    Rules, EngineJsonRecords,
    ::testing::ValuesIn(std::vector<RecordCase>{
        {"inspection", &vazivedereziv::detail::kContainerRecord, kInspect},
        {"inspection with a name given twice", &vazivedereziv::detail::kContainerRecord,
         R"({"Name":"/a","Config":{"Name":"x"},"Name":"/b","State":{"Pid":1},"State":{}})"},
        {"inspection that is no object", &vazivedereziv::detail::kContainerRecord, R"([1,{"Id":2}])"},
        {"container list", &vazivedereziv::detail::kContainerListEntry,
         R"([{"Id":"a","Names":["/x"]},{"Names":[]},7,[{"Id":"deep"}],{"Id":{"Id":1}}])"},
        {"image list", &vazivedereziv::detail::kImageListEntry,
         R"([{"Id":"sha256:1","RepoTags":["a:1","b:2"],"Size":5},{"RepoTags":null,"Labels":{}}])"},
    }));

// The container record is the same whether it is built from the whole
// inspection or from the members it reads.
TEST(EngineJson, ContainerRecordFromItsMembers) {
  Json::Value full, members;
  ASSERT_TRUE(parse_json(kInspect, full, false));
  ASSERT_TRUE(parse_engine_json_fast(kInspect, members, &vazivedereziv::detail::kContainerRecord));
  EXPECT_LT(members.size(), full.size());
  EXPECT_TRUE(vaztest::same_json(Container(members).to_json(), Container(full).to_json()));
}

}  // namespace
