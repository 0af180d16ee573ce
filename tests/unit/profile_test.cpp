/*
 * Checks how a whole Profile is read from JSON, written back and read again. Profile::from_json
 * gives a null pointer when a required member is missing, a profile with defaults for absent
 * scalars, or an exception when a nested record cannot be converted. Round trips go through
 * to_json and Json::StyledWriter, so the text itself is exercised and not just the value in
 * memory. Results are compared through file_members, which flattens a profile into one string, or
 * through the written text where its exact form matters.
 */
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "vazivedereziv/profile.h"

namespace {

Json::Value parse(const std::string& text) {
  Json::Value value;
  Json::Reader reader;
  EXPECT_TRUE(reader.parse(text, value)) << text;
  return value;
}

// The members of the file table, as one comparable text.
std::string file_members(const Profile& p) {
  // The six digits stand for the flags in the order they are joined here, so "000111" means
  // is_kibo, priviledged and enable_publish_all_ports are set. restart_policy, networks and the
  // kind of a volume binding are not part of the text: two profiles that differ only in those
  // compare equal, and tests about them must check them directly.
  std::string text = std::to_string(p.enabled) + std::to_string(p.exporting) + std::to_string(p.is_package) +
                     std::to_string(p.is_kibo) + std::to_string(p.priviledged) +
                     std::to_string(p.enable_publish_all_ports) + "|" + std::to_string(p.cpu_priority) + "|" +
                     std::to_string(p.memory_limit) + "|" + p.cmd + "|" + p.id + "|" + p.image + "|" + p.name +
                     "|" + p.kibo_bind_share + "|" + p.kibo_bind_interface + "|shortcut:";
  // Gives three distinct texts: nothing for no shortcut, "status" for one without an address, and
  // "url=" plus the address otherwise. An empty address therefore still differs from the status
  // page.
  if (p.shortcut) text += p.shortcut->web_page_url ? "url=" + *p.shortcut->web_page_url : "status";
  text += "|env:";
  for (const auto& entry : p.env_variables) text += entry.first + "=" + entry.second + ";";
  text += "|links:";
  for (const Link& link : p.links) text += link.link_container + ">" + link.alias + ";";
  text += "|ports:";
  for (const PortBinding& port : p.port_bindings) {
    // The type appears as its number, so a udp binding of 53 to 5353 reads "53:5353/1;".
    text += std::to_string(port.container_port) + ":" + std::to_string(port.host_port) + "/" +
            std::to_string(port.type) + ";";
  }
  text += "|volumes:";
  for (const VolumeBinding& volume : p.volume_bindings) {
    text += volume.host_volume_file + ">" + volume.mount_point + "(" + volume.type + ");";
  }
  return text;
}

TEST(ProfileFromJsonTest, ScalarMembersFallBackToDefaults) {
  struct Case {
    std::string input;
    bool valid;
    std::string expected;  // file_members of the result
  };
  // Six flags off, cpu_priority 50, memory_limit 0 and an empty cmd, then the given id, image and
  // name, with the remaining members empty.
  const std::string defaults = "000000|50|0||i|img|n|||shortcut:|env:|links:|ports:|volumes:";
  // id, image and name must be present, but may be of any kind: an id of 5 is accepted and reads
  // as "". A root that is not an object gives no profile. Other scalars of the wrong kind take
  // their default, so "exporting": 1 stays false, and so does a cpu_priority of 4294967296, which
  // does not fit in 32 bits and gives 50. Unknown members are ignored.
  const std::vector<Case> cases = {
      {R"({"id": "i", "image": "img", "name": "n"})", true, defaults},
      {R"({"id": "i", "name": "n"})", false, ""},
      {R"({"image": "img", "name": "n"})", false, ""},
      {R"({"id": "i", "image": "img"})", false, ""},
      {"{}", false, ""},
      {"null", false, ""},
      {R"(["id", "image", "name"])", false, ""},
      {R"("id")", false, ""},
      {R"({"id": 5, "image": "img", "name": "n"})", true, "000000|50|0|||img|n|||shortcut:|env:|links:|ports:|volumes:"},
      {R"({"id": null, "image": [], "name": {}})", true, "000000|50|0|||||||shortcut:|env:|links:|ports:|volumes:"},
      {R"({"id": "i", "image": "img", "name": "n", "enabled": "true", "exporting": 1, "is_package": true})", true,
       "001000|50|0||i|img|n|||shortcut:|env:|links:|ports:|volumes:"},
      {R"({"id": "i", "image": "img", "name": "n", "cpu_priority": "10"})", true, defaults},
      {R"({"id": "i", "image": "img", "name": "n", "cpu_priority": 0, "memory_limit": 512})", true,
       "000000|0|512||i|img|n|||shortcut:|env:|links:|ports:|volumes:"},
      {R"({"id": "i", "image": "img", "name": "n", "cpu_priority": 1.5, "memory_limit": "1g"})", true, defaults},
      {R"({"id": "i", "image": "img", "name": "n", "cpu_priority": 4294967296})", true, defaults},
      {R"({"id": "i", "image": "img", "name": "n", "cmd": 7, "kibo_bind_share": true, "is_kibo": "yes"})", true,
       defaults},
      {R"({"id": "i", "image": "img", "name": "n", "priviledged": true, "enable_publish_all_ports": true,
           "is_kibo": true, "kibo_bind_share": "s", "kibo_bind_interface": "eth0", "cmd": "sh -c x"})",
       true, "000111|50|0|sh -c x|i|img|n|s|eth0|shortcut:|env:|links:|ports:|volumes:"},
      {R"({"id": "i", "image": "img", "name": "n", "unknown": [1, 2], "links": null})", true, defaults},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const boost::shared_ptr<Profile> profile = Profile::from_json(parse(c.input));
    // Has to stop the test on a mismatch, because a valid case dereferences the pointer below.
    // Cases expected to be invalid end at the null check.
    ASSERT_EQ(c.valid, static_cast<bool>(profile));
    if (!profile) continue;
    EXPECT_EQ(c.expected, file_members(*profile));
    // These two are not taken from the JSON, so a profile built from a value alone has no locked
    // file and an empty loaded_id.
    EXPECT_FALSE(profile->locked_file);
    EXPECT_EQ("", profile->loaded_id);
  }
}

TEST(ProfileFromJsonTest, UnconvertibleRecordMembersThrow) {
  // Ends in a comma so that each member can be appended directly. The required members are there,
  // so from_json gets as far as the records instead of returning null. Inside a record a wrong
  // kind throws, unlike a wrong scalar at the top level, which falls back to its default.
  const std::string base = R"("id": "i", "image": "img", "name": "n", )";
  const std::vector<std::string> members = {
      R"("shortcut": {"enable_shortcut": "yes"})",
      R"("shortcut": [true])",
      R"("env_variables": [{"key": [], "value": "1"}])",
      R"("links": [{"link_container": {}}])",
      R"("port_bindings": [{"container_port": "80"}])",
      R"("port_bindings": [{"host_port": 99999999999}])",
      R"("volume_bindings": [{"mount_point": []}])",
  };
  for (const std::string& member : members) {
    SCOPED_TRACE(member);
    EXPECT_THROW(Profile::from_json(parse("{" + base + member + "}")), Json::Exception);
  }
}

TEST(ProfileToJsonTest, LeavesEmptyCollectionsOutAndAlwaysWritesTheShortcut) {
  // A profile made in code starts with cpu_priority 0, whereas one read from a file without that
  // member gets 50. Writing the member even when it is 0 keeps the two apart.
  Profile profile;
  profile.id = "i";
  profile.image = "img";
  profile.name = "n";
  const Json::Value written = profile.to_json();
  // getMemberNames returns the names sorted, so the list must be in that order as well. Comparing
  // the whole list also shows that restart_policy, networks and the empty collections are not
  // written.
  const std::vector<std::string> expected_keys = {
      "cmd",     "cpu_priority",      "enable_publish_all_ports", "enabled",   "exporting",  "id",
      "image",   "is_kibo",           "is_package",               "kibo_bind_interface",     "kibo_bind_share",
      "memory_limit", "name",         "priviledged",              "shortcut"};
  EXPECT_EQ(expected_keys, written.getMemberNames());
  EXPECT_FALSE(written["shortcut"]["enable_shortcut"].asBool());
  EXPECT_EQ("", written["shortcut"]["web_page_url"].asString());

  const boost::shared_ptr<Profile> back = Profile::from_json(written);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->env_variables.empty());
  EXPECT_TRUE(back->links.empty());
  EXPECT_TRUE(back->port_bindings.empty());
  EXPECT_TRUE(back->volume_bindings.empty());
  EXPECT_EQ(0, back->cpu_priority);  // written as 0, not left to the default 50
}

// Fills most members with values that are easy to lose on the way through text: a negative
// priority, the largest 32-bit integer, an empty variable name, an empty alias and a host port of
// 0. restart_policy and networks keep their initial values.
Profile full_profile() {
  Profile p;
  p.enabled = true;
  p.exporting = true;
  p.is_package = false;
  p.is_kibo = true;
  p.priviledged = true;
  p.enable_publish_all_ports = true;
  ShortCut shortcut;
  shortcut.web_page_url = std::string("http://nas:8080/app?x=1&y=\"2\"");
  p.shortcut = shortcut;
  // Inserted out of order; written and read back in name order.
  p.env_variables["PATH"] = "/usr/bin:/bin";
  p.env_variables["A"] = "";
  // Holds a two-byte UTF-8 character, quotes and a newline, which must survive escaping in the
  // JSON text. The hex escape ends before the "t" because that is no hex digit; a letter from a to
  // f there would become part of it.
  p.env_variables["PASSWORD"] = "s3cr\xc3\xa9t \"quoted\"\n";
  p.env_variables[""] = "empty name";
  p.cpu_priority = -7;
  p.memory_limit = 2147483647;
  p.cmd = "sh -c 'echo hi'";
  p.id = "4f2a9c";
  p.image = "127.0.0.1:5000/busybox:latest";
  p.name = "web";
  p.kibo_bind_share = "docker";
  p.kibo_bind_interface = "eth1";
  p.links = {{"db", "database"}, {"cache", ""}};
  PortBinding udp;
  udp.container_port = 53;
  udp.host_port = 5353;
  udp.type = PortBinding::udp;
  PortBinding tcp;
  tcp.container_port = 80;
  tcp.host_port = 0;
  p.port_bindings = {udp, tcp};
  VolumeBinding volume;
  volume.host_volume_file = "/volume1/web";
  volume.mount_point = "/srv";
  volume.type = "rw";
  // The second binding has none of its fields set. It must still come back as an entry of its own
  // and not be dropped for being empty.
  p.volume_bindings = {volume, VolumeBinding()};
  return p;
}

TEST(ProfileRoundTripTest, StyledTextReadsBackEqual) {
  std::vector<Profile> profiles;
  profiles.push_back(full_profile());
  Profile status_page = full_profile();
  // A ShortCut without an address is the status page state.
  status_page.shortcut = ShortCut();
  status_page.env_variables.clear();
  profiles.push_back(status_page);
  Profile empty_url = full_profile();
  // An address that is set but empty must stay a web page shortcut and not turn into the status
  // page.
  empty_url.shortcut->web_page_url = std::string();
  empty_url.links.clear();
  profiles.push_back(empty_url);
  Profile no_shortcut;
  // id and image stay empty here. They are still written, as "", and that is enough for from_json,
  // which requires the members to be present but not to have content.
  no_shortcut.name = "only";
  profiles.push_back(no_shortcut);

  for (const Profile& profile : profiles) {
    SCOPED_TRACE(file_members(profile));
    const std::string text = Json::StyledWriter().write(profile.to_json());
    const boost::shared_ptr<Profile> back = Profile::from_json(parse(text));
    ASSERT_TRUE(back);
    EXPECT_EQ(file_members(profile), file_members(*back));
  }
}

TEST(ProfileRoundTripTest, UnknownPortTypeComesBackAsTcp) {
  Profile profile = full_profile();
  // 9 is neither tcp nor udp, so its text is empty, and the reader takes any text other than "udp"
  // for tcp. Such a value is thus replaced by the round trip instead of being kept.
  profile.port_bindings[0].type = static_cast<PortBinding::Type>(9);
  const Json::Value written = profile.to_json();
  EXPECT_EQ("", written["port_bindings"][0]["type"].asString());
  const boost::shared_ptr<Profile> back = Profile::from_json(parse(Json::StyledWriter().write(written)));
  ASSERT_TRUE(back);
  EXPECT_EQ(PortBinding::tcp, back->port_bindings[0].type);
}

TEST(ProfileRoundTripTest, EnvironmentIsWrittenInNameOrder) {
  // Kept in a named variable because env below is a reference into it.
  const Json::Value written = full_profile().to_json();
  const Json::Value& env = written["env_variables"];
  ASSERT_EQ(4u, env.size());
  const std::vector<std::string> names = {env[0]["key"].asString(), env[1]["key"].asString(),
                                          env[2]["key"].asString(), env[3]["key"].asString()};
  // The empty name sorts first, and "PASSWORD" comes before "PATH" because S precedes T at the
  // third letter.
  EXPECT_EQ((std::vector<std::string>{"", "A", "PASSWORD", "PATH"}), names);
  EXPECT_EQ(2u, env[0].size());
}

std::string read_text(const std::string& path) {
  std::ifstream file(path);
  // A file that cannot be opened is reported with its path, and an empty string is returned.
  EXPECT_TRUE(file) << path;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The sample profiles of the repository: none names a restart policy.
std::vector<std::string> sample_files() {
  const std::string source = VAZTEST_SOURCE_DIR;
  std::vector<std::string> paths = {source + "/examples/web.json"};
  // Each name must match a file in the corpus directory. Renaming or removing one there makes
  // read_text fail here, and a sample added there is not covered until it is listed.
  for (const char* name : {"comments", "full", "minimal", "other_name"}) {
    paths.push_back(source + "/fuzz/corpus/profile_file/" + name);
  }
  return paths;
}

TEST(ProfileRestartPolicyTest, FilesWithoutOneReadAsNoAndWriteBackByteForByte) {
  for (const std::string& path : sample_files()) {
    SCOPED_TRACE(path);
    const boost::shared_ptr<Profile> sample = Profile::from_json(parse(read_text(path)));
    ASSERT_TRUE(sample);
    EXPECT_EQ("no", sample->restart_policy);
    // The text the library writes of it reads back to the same text, with
    // no member that the file did not have.
    const std::string written = Json::StyledWriter().write(sample->to_json());
    // "no" is the default and is left out when writing, so reading and saving an older file adds
    // no member to it.
    EXPECT_EQ(std::string::npos, written.find("restart_policy")) << written;
    const boost::shared_ptr<Profile> back = Profile::from_json(parse(written));
    ASSERT_TRUE(back);
    // Starts from the text already written, so the spacing and member order of the sample file
    // play no part.
    EXPECT_EQ(written, Json::StyledWriter().write(back->to_json()));
    EXPECT_EQ(file_members(*sample), file_members(*back));
  }
}

TEST(ProfileRestartPolicyTest, FileMembers) {
  struct Case {
    std::string member;  // the member's JSON text in the file, empty for none
    std::string read;    // restart_policy after reading
    std::string written; // the member's JSON text written back, empty for none
  };
  const std::vector<Case> cases = {
      {"", "no", ""},
      {R"("no")", "no", ""},
      {R"("always")", "always", R"("always")"},
      {R"("unless-stopped")", "unless-stopped", R"("unless-stopped")"},
      {R"("on-failure:2")", "on-failure:2", R"("on-failure:2")"},
      // Kept as the file has it; creation refuses it.
      {R"("sometimes")", "sometimes", R"("sometimes")"},
      {R"("")", "", R"("")"},
      // Another kind reads as none, like the other members' wrong kinds.
      {"5", "no", ""},
      {"null", "no", ""},
      {R"({"Name": "always"})", "no", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    // Left without its closing brace so that the optional member can be appended. The brace is
    // added in the call to parse.
    std::string text = R"({"id": "i", "image": "img", "name": "n")";
    if (!c.member.empty()) text += R"(, "restart_policy": )" + c.member;
    const boost::shared_ptr<Profile> profile = Profile::from_json(parse(text + "}"));
    ASSERT_TRUE(profile);
    EXPECT_EQ(c.read, profile->restart_policy);
    const Json::Value written = profile->to_json();
    // An empty expectation means that the member must not be there at all. A policy that is itself
    // an empty string is listed as two quote characters, so it takes the other branch and must be
    // written.
    if (c.written.empty()) {
      EXPECT_FALSE(written.isMember("restart_policy"));
    } else {
      EXPECT_EQ(parse(c.written), written["restart_policy"]);
    }
  }
}

TEST(ProfileMemoryLimitTest, LimitsOfAnySizeAreHeldAndWrittenAsIntegers) {
  struct Case {
    std::string member;  // the file's "memory_limit"
    int64_t read;
  };
  // The value is kept in 64 bits, so 2147483648 is read and written unchanged. Whatever is not a
  // 64-bit integer reads as 0 without an exception, including 3.0e9, which is a whole number but
  // is parsed as a real.
  const std::vector<Case> cases = {
      {"0", 0},
      {"536870912", 536870912},
      {"2147483647", 2147483647},
      {"2147483648", 2147483648},           // 2 GiB: beyond 32 bits
      {"3221225472", 3221225472},           // 3 GiB
      {"1099511627776", 1099511627776},     // 1 TiB
      {"9223372036854775807", INT64_MAX},
      {"-2147483649", -2147483649},         // read as it is; creation refuses it
      {"9223372036854775808", 0},           // beyond 64 bits: the default
      {"3.0e9", 0},                         // not an integer
      {R"("3g")", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    const boost::shared_ptr<Profile> profile =
        Profile::from_json(parse(R"({"id": "i", "image": "img", "name": "n", "memory_limit": )" + c.member + "}"));
    ASSERT_TRUE(profile);
    EXPECT_EQ(c.read, profile->memory_limit);
    const std::string text = Json::StyledWriter().write(profile->to_json());
    // The comma in the search text makes the match cover the whole number: a value written with
    // further digits, a fraction or an exponent would not match. A comma does follow, because
    // members are written in name order and "name" comes after "memory_limit".
    EXPECT_NE(std::string::npos, text.find("\"memory_limit\" : " + std::to_string(c.read) + ",")) << text;
    const boost::shared_ptr<Profile> back = Profile::from_json(parse(text));
    ASSERT_TRUE(back);
    EXPECT_EQ(c.read, back->memory_limit);
  }
}

}  // namespace

namespace {

// A stored file, as the library writes it, reads and writes back byte for
// byte: one of the form profiles have always had, and one with the named
// volumes, kept host paths and networks.
TEST(ProfileRoundTripTest, FileTextsWriteBackByteForByte) {
  // Spelled exactly as StyledWriter lays it out: three spaces per level, " : " after a key, names
  // in sorted order and a newline at the end. A new member that to_json always writes would change
  // this text, and with it files already stored.
  const std::string shares_only =
      "{\n   \"cmd\" : \"\",\n   \"cpu_priority\" : 50,\n   \"enable_publish_all_ports\" : false,\n"
      "   \"enabled\" : true,\n   \"exporting\" : false,\n   \"id\" : \"4f1c\",\n   \"image\" : \"busybox:latest\",\n"
      "   \"is_kibo\" : false,\n   \"is_package\" : false,\n   \"kibo_bind_interface\" : \"\",\n"
      "   \"kibo_bind_share\" : \"\",\n   \"memory_limit\" : 0,\n   \"name\" : \"web\",\n"
      "   \"priviledged\" : false,\n   \"shortcut\" : {\n      \"enable_shortcut\" : false,\n"
      "      \"enable_status_page\" : false,\n      \"enable_web_page\" : false,\n      \"web_page_url\" : \"\"\n"
      "   },\n   \"volume_bindings\" : [\n      {\n         \"host_volume_file\" : \"/docker/web\",\n"
      "         \"mount_point\" : \"/var/www\",\n         \"type\" : \"rw\"\n      }\n   ]\n}\n";
  std::string with_new_members = shares_only;
  const std::string tail =
      "   \"volume_bindings\" : [\n      {\n         \"host_volume_file\" : \"/docker/web\",\n"
      "         \"mount_point\" : \"/var/www\",\n         \"type\" : \"rw\"\n      }\n   ]\n}\n";
  // tail must match the end of shares_only character for character. If it does not, find returns
  // npos and replace throws std::out_of_range, so the two texts have to be edited together.
  with_new_members.replace(
      with_new_members.find(tail), tail.size(),
      "   \"volume_bindings\" : [\n      {\n         \"host_volume_file\" : \"/docker/web\",\n"
      "         \"mount_point\" : \"/var/www\",\n         \"type\" : \"rw\"\n      },\n"
      "      {\n         \"container\" : \"/data\",\n         \"type\" : \"rw\",\n         \"volume\" : \"appdata\"\n"
      "      },\n      {\n         \"container\" : \"/etc/localtime\",\n         \"host\" : \"/etc/localtime\",\n"
      "         \"type\" : \"ro\"\n      }\n   ]\n}\n");
  // Replacing zero characters inserts the text in front of "priviledged", where "networks" belongs
  // in name order. The second network has no "aliases" member, because empty aliases are not
  // written.
  with_new_members.replace(with_new_members.find("   \"priviledged\""), 0,
                           "   \"networks\" : [\n      {\n         \"aliases\" : [ \"www\" ],\n"
                           "         \"name\" : \"front\"\n      },\n      {\n         \"name\" : \"back\"\n      }\n   ],\n");
  for (const std::string& text : {shares_only, with_new_members}) {
    SCOPED_TRACE(text);
    const boost::shared_ptr<Profile> profile = Profile::from_json(parse(text));
    ASSERT_TRUE(profile);
    EXPECT_EQ(text, Json::StyledWriter().write(profile->to_json()));
  }
  const boost::shared_ptr<Profile> profile = Profile::from_json(parse(with_new_members));
  // The sizes are asserted before the elements are used, since indexing a vector past its end is
  // undefined.
  ASSERT_EQ(2u, profile->networks.size());
  EXPECT_EQ("front", profile->networks[0].name);
  ASSERT_EQ(3u, profile->volume_bindings.size());
  // file_members does not show the kind, so it is checked here for the two bindings that are not
  // shares.
  EXPECT_EQ(VolumeBinding::volume, profile->volume_bindings[1].kind);
  EXPECT_EQ(VolumeBinding::host, profile->volume_bindings[2].kind);
}

}  // namespace
