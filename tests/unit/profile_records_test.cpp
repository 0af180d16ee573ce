/*
 * Checks how the small records of a profile are read from JSON and written back. Most tests walk a
 * table: parse turns the case's text into a Json::Value, the record's from_json builds the object,
 * its fields are compared, and where the written form matters to_json turns it back into JSON.
 * Missing members read as defaults, while members that cannot be converted throw Json::Exception.
 * SCOPED_TRACE puts the case's input into the failure message, since the cases of a table share
 * the same lines. The tests share no state, so their order does not matter.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "vazivedereziv/profile_records.h"

namespace {

// A text that does not parse is reported as a failure along with the text, but the caller carries
// on with whatever value resulted: ASSERT_TRUE cannot be used in a function that returns a value.
// The reader's default settings accept any kind of root, which inputs such as "null" and a bare
// string rely on.
Json::Value parse(const std::string& text) {
  Json::Value value;
  Json::Reader reader;
  EXPECT_TRUE(reader.parse(text, value)) << text;
  return value;
}

// How a shortcut reads, and the four members it is written back with.
struct ShortCutCase {
  std::string input;  // the "shortcut" member; "null" for an absent one
  bool present;
  bool has_url;
  std::string url;
  std::string written;  // enable_shortcut, enable_status_page, enable_web_page, web_page_url
};

// Three digits, a space, then the address: a status page gives "110 ", with the space kept
// although the address is empty. A member missing from the value reads as false or "" here, so
// this text alone cannot tell a missing member from a false one.
std::string written_form(const Json::Value& value) {
  return std::to_string(value["enable_shortcut"].asBool()) + std::to_string(value["enable_status_page"].asBool()) +
         std::to_string(value["enable_web_page"].asBool()) + " " + value["web_page_url"].asString();
}

TEST(ShortCutTest, ReadsAndWritesTheThreeStates) {
  // enable_shortcut decides first: when it is false or missing, the address is ignored and nothing
  // is present. After that enable_web_page chooses between an address, which may be empty, and the
  // status page. enable_status_page has no say in reading: the case that has it false is still
  // written back as "110 ".
  const std::vector<ShortCutCase> cases = {
      {R"({"enable_shortcut": false, "enable_web_page": true, "web_page_url": "http://x/"})", false, false, "",
       "000 "},
      {R"({"enable_shortcut": true})", true, false, "", "110 "},
      {R"({"enable_shortcut": true, "enable_web_page": true})", true, true, "", "101 "},
      {R"({"enable_shortcut": true, "enable_web_page": true, "web_page_url": "http://nas:8080/"})", true, true,
       "http://nas:8080/", "101 http://nas:8080/"},
      {R"({"enable_shortcut": true, "enable_status_page": false})", true, false, "", "110 "},
      {R"({"enable_shortcut": true, "enable_web_page": false, "web_page_url": "http://x/"})", true, false, "",
       "110 "},
      {"null", false, false, "", "000 "},
      {"{}", false, false, "", "000 "},
  };
  for (const ShortCutCase& c : cases) {
    SCOPED_TRACE(c.input);
    const boost::optional<ShortCut> shortcut = ShortCut::from_json(parse(c.input));
    // ASSERT rather than EXPECT, because the optional is dereferenced below on the strength of
    // this result. A mismatch ends the whole test, so later cases are not run.
    ASSERT_EQ(c.present, static_cast<bool>(shortcut));
    if (shortcut) {
      ASSERT_EQ(c.has_url, static_cast<bool>(shortcut->web_page_url));
      if (shortcut->web_page_url) {
        EXPECT_EQ(c.url, *shortcut->web_page_url);
      }
    }
    const Json::Value written = ShortCut::to_json(shortcut);
    // An absent shortcut is written with its four members too. The count exposes a missing member,
    // which written_form would show as false or empty.
    EXPECT_EQ(4u, written.size());
    EXPECT_EQ(c.written, written_form(written));
  }
}

TEST(PortBindingTest, ReadsTheTypeByExactText) {
  struct Case {
    std::string input;
    int32_t container_port;
    int32_t host_port;
    PortBinding::Type type;
  };
  // Only the exact text "udp" selects udp. Other capitals, a trailing space or a missing type all
  // give tcp, and missing ports read as 0.
  const std::vector<Case> cases = {
      {R"({"container_port": 53, "host_port": 5353, "type": "udp"})", 53, 5353, PortBinding::udp},
      {R"({"container_port": 53, "host_port": 5353, "type": "UDP"})", 53, 5353, PortBinding::tcp},
      {R"({"container_port": 53, "host_port": 5353, "type": "Udp"})", 53, 5353, PortBinding::tcp},
      {R"({"container_port": 80, "host_port": 8080, "type": "tcp"})", 80, 8080, PortBinding::tcp},
      {R"({"container_port": 80})", 80, 0, PortBinding::tcp},
      {R"({"container_port": 80, "type": "udp "})", 80, 0, PortBinding::tcp},
      {"{}", 0, 0, PortBinding::tcp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const PortBinding binding = PortBinding::from_json(parse(c.input));
    EXPECT_EQ(c.container_port, binding.container_port);
    EXPECT_EQ(c.host_port, binding.host_port);
    EXPECT_EQ(c.type, binding.type);
  }
}

TEST(PortBindingTest, WritesTheTypeText) {
  // The numbers are cast to PortBinding::Type below: 0 is tcp and 1 is udp. 2 and -1 match neither
  // and are written with an empty text instead of failing.
  const std::vector<std::pair<int32_t, std::string>> cases = {{0, "tcp"}, {1, "udp"}, {2, ""}, {-1, ""}};
  for (const auto& c : cases) {
    PortBinding binding;
    binding.container_port = 80;
    binding.host_port = 8080;
    binding.type = static_cast<PortBinding::Type>(c.first);
    const Json::Value written = binding.to_json();
    EXPECT_EQ(c.second, written["type"].asString()) << c.first;
    EXPECT_EQ(80, written["container_port"].asInt());
    EXPECT_EQ(8080, written["host_port"].asInt());
    EXPECT_EQ(3u, written.size());
  }
}

TEST(LinkAndVolumeTest, WriteThenReadKeepsTheFields) {
  Link link;
  link.link_container = "db";
  link.alias = "database";
  const Link link_back = Link::from_json(link.to_json());
  EXPECT_EQ("db", link_back.link_container);
  EXPECT_EQ("database", link_back.alias);
  EXPECT_EQ(2u, link.to_json().size());

  VolumeBinding volume;
  volume.host_volume_file = "/volume1/docker/web";
  volume.mount_point = "/var/www";
  volume.type = "ro";
  const VolumeBinding volume_back = VolumeBinding::from_json(volume.to_json());
  EXPECT_EQ(volume.host_volume_file, volume_back.host_volume_file);
  EXPECT_EQ(volume.mount_point, volume_back.mount_point);
  EXPECT_EQ(volume.type, volume_back.type);
  EXPECT_EQ(3u, volume.to_json().size());

  const Link empty = Link::from_json(parse("{}"));
  EXPECT_EQ("", empty.link_container);
  EXPECT_EQ("", empty.alias);
}

// Each kind of volume binding in its file form, read and written back.
TEST(LinkAndVolumeTest, TheThreeKindsOfVolumeBindingKeepTheirForms) {
  struct Case {
    // Compared as text, so it must be spelled as the compact writer does: no spaces, and keys in
    // name order, which puts "container" before "type" and "type" before "volume".
    std::string file;  // the file form, as it is written back
    VolumeBinding::Kind kind;
    std::string source;
    std::string mount;
  };
  const Case cases[] = {
      {R"({"host_volume_file":"/docker/web","mount_point":"/var/www","type":"ro"})", VolumeBinding::share,
       "/docker/web", "/var/www"},
      {R"({"container":"/data","type":"rw","volume":"appdata"})", VolumeBinding::volume, "appdata", "/data"},
      {R"({"container":"/etc/localtime","host":"/etc/localtime","type":"ro"})", VolumeBinding::host,
       "/etc/localtime", "/etc/localtime"},
      // An empty name is still a volume binding (which creation refuses).
      {R"({"container":"/x","type":"","volume":""})", VolumeBinding::volume, "", "/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const VolumeBinding binding = VolumeBinding::from_json(parse(c.file));
    EXPECT_EQ(c.kind, binding.kind);
    // One field holds the source for each kind: the share's path, the volume's name or the host
    // path. Only kind tells them apart, so code that uses host_volume_file has to look at kind
    // first.
    EXPECT_EQ(c.source, binding.host_volume_file);
    EXPECT_EQ(c.mount, binding.mount_point);
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    EXPECT_EQ(c.file, Json::writeString(compact, binding.to_json()));
  }
  // "volume" wins over "host"; a share binding's own keys are not read then.
  const VolumeBinding both =
      VolumeBinding::from_json(parse(R"({"volume":"v","host":"/h","host_volume_file":"/s","container":"/c"})"));
  EXPECT_EQ(VolumeBinding::volume, both.kind);
  EXPECT_EQ("v", both.host_volume_file);
  EXPECT_EQ("/c", both.mount_point);
  EXPECT_THROW(VolumeBinding::from_json(parse(R"({"volume":{}})")), Json::Exception);
}

TEST(NetworkAttachmentTest, ReadsStringsAndObjectsWritesObjects) {
  struct Case {
    std::string file;
    std::string name;
    std::vector<std::string> aliases;
    std::string written;
  };
  // Both a bare string and an object are accepted, but an object is what gets written. Empty
  // aliases are left out, whereas a missing name is written as "".
  const Case cases[] = {
      {R"("app")", "app", {}, R"({"name":"app"})"},
      {R"({"name":"app"})", "app", {}, R"({"name":"app"})"},
      {R"({"name":"app","aliases":["db","sql"]})", "app", {"db", "sql"}, R"({"aliases":["db","sql"],"name":"app"})"},
      {R"({"aliases":[]})", "", {}, R"({"name":""})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Wrapping the text in an array lets the case be read as a list element, and [0] takes it out
    // again. The reference points into the temporary returned by parse, which lives until the end
    // of this statement.
    const NetworkAttachment network = NetworkAttachment::from_json(parse("[" + c.file + "]")[0]);
    EXPECT_EQ(c.name, network.name);
    EXPECT_EQ(c.aliases, network.aliases);
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    EXPECT_EQ(c.written, Json::writeString(compact, network.to_json()));
  }
  EXPECT_THROW(NetworkAttachment::from_json(parse(R"({"name":"app","aliases":[{}]})")), Json::Exception);
}

TEST(EnvironmentVariablesTest, ReadsElementsFirstNameWins) {
  typedef std::vector<std::pair<std::string, std::string>> Entries;
  struct Case {
    std::string input;
    Entries expected;  // in name order
  };
  // A missing key or value reads as "", so two elements without a key collide and the first one
  // stays. Numbers and booleans become text: 7 turns into "7" and true into "true". Names are
  // ordered by character code, capitals first, hence B, a, b.
  const std::vector<Case> cases = {
      {R"([{"key": "A", "value": "1"}, {"key": "A", "value": "2"}])", {{"A", "1"}}},
      {R"([{"value": "x"}])", {{"", "x"}}},
      {R"([{"key": "B"}])", {{"B", ""}}},
      {R"([{"value": "x"}, {"value": "y"}])", {{"", "x"}}},
      {R"([{"key": "A", "value": "1", "note": "ignored", "other": {}}])", {{"A", "1"}}},
      {R"([{"key": "b", "value": "2"}, {"key": "B", "value": "1"}, {"key": "a", "value": "3"}])",
       {{"B", "1"}, {"a", "3"}, {"b", "2"}}},
      {R"([{"key": "N", "value": 5}, {"key": 7, "value": true}])", {{"7", "true"}, {"N", "5"}}},
      // Elements that are not objects are no entries.
      {R"([1, "A=1", null, [], {"key": "K", "value": "v"}])", {{"K", "v"}}},
      // An object's member values count as elements.
      {R"({"x": {"key": "X", "value": "1"}, "y": {"key": "Y", "value": "2"}})", {{"X", "1"}, {"Y", "2"}}},
      {"null", {}},
      {"[]", {}},
      {"\"A=1\"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const EnvironmentVariables variables = EnvironmentVariables::from_json(parse(c.input));
    const Entries entries(variables.begin(), variables.end());
    // Copying the map into a vector makes the comparison cover the order of iteration as well as
    // the contents.
    EXPECT_EQ(c.expected, entries);
  }
}

TEST(EnvironmentVariablesTest, BehavesAsAnOrderedMap) {
  EnvironmentVariables variables;
  variables["b"] = "2";
  EXPECT_TRUE(variables.insert({"a", "1"}).second);
  EXPECT_FALSE(variables.insert({"a", "other"}).second);
  variables["B"] = "3";
  EXPECT_EQ("1", variables.at("a"));
  EXPECT_EQ(1u, variables.count("B"));
  // The names are "a", "b" and "B": case distinguishes them, and the refused second insert of "a"
  // neither added an entry nor changed its value.
  EXPECT_EQ(3u, variables.size());
  EXPECT_EQ("B", variables.begin()->first);
  EXPECT_EQ(1u, variables.erase("b"));
  EXPECT_TRUE(variables.find("b") == variables.end());
  variables.clear();
  EXPECT_TRUE(variables.empty());
}

// A member the JSON library cannot convert throws out of the reader.
TEST(ProfileRecordsTest, UnconvertibleMembersThrow) {
  // Lambdas without captures convert to a plain function pointer, so readers of different record
  // types fit in one table. Their results are dropped, as only the exception counts.
  typedef void (*Reader)(const Json::Value&);
  const Reader shortcut = [](const Json::Value& v) { ShortCut::from_json(v); };
  const Reader link = [](const Json::Value& v) { Link::from_json(v); };
  const Reader port = [](const Json::Value& v) { PortBinding::from_json(v); };
  const Reader volume = [](const Json::Value& v) { VolumeBinding::from_json(v); };
  const Reader env = [](const Json::Value& v) { EnvironmentVariables::from_json(v); };
  // Each text is valid JSON, so parse succeeds and the exception comes from the reader. The causes
  // are a string where a boolean or number is needed, an array or object where a text is needed, a
  // number too large for its field (1e12), and an array in place of the record.
  const std::vector<std::pair<Reader, std::string>> cases = {
      {shortcut, R"({"enable_shortcut": "yes"})"},
      {shortcut, R"({"enable_shortcut": true, "enable_web_page": []})"},
      {shortcut, R"({"enable_shortcut": true, "enable_web_page": true, "web_page_url": {}})"},
      {shortcut, R"(["enable_shortcut"])"},
      {link, R"({"link_container": "db", "alias": []})"},
      {link, R"({"link_container": {"name": "db"}})"},
      {port, R"({"container_port": "80"})"},
      {port, R"({"container_port": 80, "host_port": 1e12})"},
      {port, R"({"container_port": 80, "type": {}})"},
      {volume, R"({"host_volume_file": [], "mount_point": "/m"})"},
      {volume, R"({"type": {}})"},
      {env, R"([{"key": {}, "value": "1"}])"},
      {env, R"([{"key": "A", "value": ["1"]}])"},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(c.first(parse(c.second)), Json::Exception) << c.second;
  }
}

}  // namespace
