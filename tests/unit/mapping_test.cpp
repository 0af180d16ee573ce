/*
 * Checks both directions of the mapping between a Profile and the Docker Engine's JSON: writing
 * the body that creates a container, and reading a container document back into a profile. Most
 * tests walk a table of cases, run one conversion per case and compare both the result and the log
 * texts it wrote. Bodies are compared as styled JSON text, profiles as the text that describe
 * makes of them. Conversions that touch bound folders look their shares up in a ShareTable, which
 * has to be filled before the conversion runs. Malformed input is part of the tables: it must give
 * defaults, skipped elements or log lines, not exceptions.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "support/log_capture.h"
#include "support/share_table.h"
#include "vazivedereziv/profile.h"

namespace {

// The log texts of a case, one element per logged message, in the order they were written.
typedef std::vector<std::string> Lines;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a syntax
// error the test therefore goes on with whatever was read, and the failure shows the text and the
// reader's errors. The builder's default settings accept a bare scalar as the whole document,
// which cases such as 8080, "Config" and null depend on.
Json::Value parse(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text << errors;
  return value;
}

// Text is compared instead of Json::Value because the value's own equality tells a signed from an
// unsigned integer of the same size, while both print alike. Members come out sorted by name, so
// the member order in an expected document is free; the order of array elements still counts.
std::string styled(const Json::Value& value) { return Json::StyledWriter().write(value); }

// The type is taken as a plain integer and cast unchecked, so that cases can build bindings with
// values such as 7 or -1 that are neither tcp (0) nor udp (1).
PortBinding port(int32_t container_port, int32_t host_port, int32_t type) {
  PortBinding binding;
  binding.container_port = container_port;
  binding.host_port = host_port;
  binding.type = static_cast<PortBinding::Type>(type);
  return binding;
}

// Leaves kind as a new VolumeBinding has it. Bindings built this way are the ones whose path the
// create body resolves through the share table, so host is a virtual path such as "/docker/data",
// not a path on the host.
VolumeBinding volume(const std::string& host, const std::string& mount, const std::string& type) {
  VolumeBinding binding;
  binding.host_volume_file = host;
  binding.mount_point = mount;
  binding.type = type;
  return binding;
}

// The source goes into host_volume_file whatever the kind is: a volume's name such as "appdata"
// for a volume, an absolute path such as "/etc/localtime" for a host binding.
VolumeBinding named(VolumeBinding::Kind kind, const std::string& source, const std::string& mount,
                    const std::string& type) {
  VolumeBinding binding = volume(source, mount, type);
  binding.kind = kind;
  return binding;
}

// Without aliases the endpoint is expected as an empty object, with no Aliases member in it.
NetworkAttachment network(const std::string& name, const std::vector<std::string>& aliases = {}) {
  NetworkAttachment attachment;
  attachment.name = name;
  attachment.aliases = aliases;
  return attachment;
}

// An empty alias is a valid expectation: it is what a link record without an alias member reads
// as.
Link link(const std::string& container, const std::string& alias) {
  Link result;
  result.link_container = container;
  result.alias = alias;
  return result;
}

// ---------------------------------------------------------------------------
// Profile to create body.

struct BodyCase {
  // Shown by SCOPED_TRACE when a check fails, since the loop's line number alone would not tell
  // which case it was.
  std::string what;
  // Runs on a fresh profile whose image is already "busybox", so a case sets just what differs
  // from that; the empty image case has to clear it.
  std::function<void(Profile&)> fill;
  std::string body;  // the whole expected document
  Lines log;         // the log texts, in order
};

// The body of a profile with nothing but an image. Env and the two flags are written even when
// empty or false, whereas limits, command, ports, links and binds are absent. Cases whose setting
// must leave no trace, such as the restart policy "no" or a command that does not split, expect
// this same text.
const char kBare[] = R"({"Image": "busybox", "Env": [],
  "HostConfig": {"Privileged": false, "PublishAllPorts": false}})";

// Compares complete documents, so a member that appears unasked fails a case just as a missing one
// does.
TEST(CreateBody, WholeDocuments) {
  // Must be in place before the loop, because to_container_json looks each share binding up while
  // it builds the body. The shares differ in how their path relates to their name, to reach the
  // odd branches of that lookup.
  vaztest::ShareTable shares;
  shares.add("docker", "/volume1/docker");
  // The virtual path "/volume1s/x" starts with the bytes "/volume1", so it is taken for a path
  // that already holds its volume and is not prefixed; the check against "/volume1/volume1s" then
  // refuses it.
  shares.add("volume1s", "/volume1/volume1s");  // its volume is a byte prefix of its name
  // With no slash to cut at, the whole share path serves as the volume, hence "volume9" +
  // "/flat/f" in the expected bind.
  shares.add("flat", "volume9");                // a share path without a slash
  // Nothing stands before its slash, so no volume can be taken from it: "/top/c" fails although
  // the share is known, and the log has no "cannot get share path" line for it.
  shares.add("top", "/top");                    // directly below "/"
  shares.add("volume1", "/volume1/volume1");    // named like its volume
  const std::vector<BodyCase> cases = {
      {"image only", [](Profile&) {}, kBare, {}},
      {"empty image", [](Profile& p) { p.image.clear(); },
       R"({"Image": "", "Env": [], "HostConfig": {"Privileged": false, "PublishAllPorts": false}})", {}},
      {"members the engine must not receive",
       [](Profile& p) {
         // These members describe the profile and not the container; setting them must leave the
         // body equal to kBare.
         p.enabled = p.exporting = p.is_package = p.is_kibo = true;
         p.kibo_bind_share = "share";
         p.kibo_bind_interface = "eth0";
         p.shortcut = ShortCut();
         p.id = "0123abcd";
         p.loaded_id = "0123abcd";
       },
       kBare, {}},
      {"command, name, limits",
       [](Profile& p) {
         // Splits into four words as a shell would: the single quotes keep the inner double quotes
         // as text, and $'\t' turns into one tab character.
         p.cmd = "sh -c 'echo \"hi there\"' $'\\t'";
         // One name fills two members, Name and Hostname.
         p.name = "web";
         // Limits are written twice, at the top level and again inside HostConfig, and both places
         // must hold the same number.
         p.memory_limit = 67108864;
         // A negative priority is passed on unchanged, without clamping.
         p.cpu_priority = -3;
       },
       R"({"Cmd": ["sh", "-c", "echo \"hi there\"", "\t"], "Image": "busybox", "Name": "web",
           "Hostname": "web", "Memory": 67108864, "CpuShares": -3, "Env": [],
           "HostConfig": {"Privileged": false, "PublishAllPorts": false,
                          "Memory": 67108864, "CpuShares": -3}})",
       {}},
      {"a limit beyond 32 bits and a restart policy",
       [](Profile& p) {
         // This is 3 GiB, above 2147483647, the largest signed 32-bit number. It would turn
         // negative if a step on the way narrowed it to int32_t.
         p.memory_limit = 3221225472;
         // A policy without a count still writes MaximumRetryCount as 0; "on-failure:2" in the
         // next case is split at the colon into the name and the count 2.
         p.restart_policy = "unless-stopped";
       },
       R"({"Image": "busybox", "Memory": 3221225472, "Env": [],
           "HostConfig": {"Privileged": false, "PublishAllPorts": false, "Memory": 3221225472,
                          "RestartPolicy": {"Name": "unless-stopped", "MaximumRetryCount": 0}}})",
       {}},
      {"a retry count", [](Profile& p) { p.restart_policy = "on-failure:2"; },
       R"({"Image": "busybox", "Env": [], "HostConfig": {"Privileged": false, "PublishAllPorts": false,
           "RestartPolicy": {"Name": "on-failure", "MaximumRetryCount": 2}}})",
       {}},
      {"no restart writes nothing", [](Profile& p) { p.restart_policy = "no"; }, kBare, {}},
      {"command that does not split", [](Profile& p) { p.cmd = "ls --color=auto"; }, kBare, {}},
      {"command with a trailing blank", [](Profile& p) { p.cmd = "ls "; }, kBare, {}},
      {"negative memory", [](Profile& p) { p.memory_limit = -1; },
       R"({"Image": "busybox", "Memory": -1, "Env": [],
           "HostConfig": {"Privileged": false, "PublishAllPorts": false, "Memory": -1}})",
       {}},
      {"flags", [](Profile& p) { p.priviledged = p.enable_publish_all_ports = true; },
       R"({"Image": "busybox", "Env": [], "HostConfig": {"Privileged": true, "PublishAllPorts": true}})", {}},
      {"environment in name order",
       [](Profile& p) {
         // Inserted out of order on purpose: the body lists them by name, so the empty name comes
         // first as "=v". A value's own equals sign stays, as in "B=x=y", and an empty value keeps
         // its sign, as in "A=".
         p.env_variables["PATH"] = "/bin";
         p.env_variables["B"] = "x=y";
         p.env_variables["A"] = "";
         p.env_variables[""] = "v";
       },
       R"({"Image": "busybox", "Env": ["=v", "A=", "B=x=y", "PATH=/bin"],
           "HostConfig": {"Privileged": false, "PublishAllPorts": false}})",
       {}},
      {"ports: two of one key, udp, unknown type, negative",
       [](Profile& p) {
         // Both bindings of 80/tcp end up in one array under a single key, in the order they were
         // added, and ExposedPorts has that key once. Type 7 leaves the protocol empty ("9/"), and
         // negative numbers are printed as they are. Host ports are written as strings, not
         // numbers.
         p.port_bindings = {port(80, 8080, 0), port(53, 5353, 1), port(80, 8081, 0), port(9, 99, 7),
                            port(-1, 0, 0)};
       },
       R"({"Image": "busybox", "Env": [],
           "ExposedPorts": {"80/tcp": {}, "53/udp": {}, "9/": {}, "-1/tcp": {}},
           "HostConfig": {"Privileged": false, "PublishAllPorts": false, "PortBindings": {
             "80/tcp": [{"HostIp": "0.0.0.0", "HostPort": "8080"}, {"HostIp": "0.0.0.0", "HostPort": "8081"}],
             "53/udp": [{"HostIp": "0.0.0.0", "HostPort": "5353"}],
             "9/": [{"HostIp": "0.0.0.0", "HostPort": "99"}],
             "-1/tcp": [{"HostIp": "0.0.0.0", "HostPort": "0"}]}}})",
       {}},
      {"links in order", [](Profile& p) { p.links = {link("db", "database"), link("cache", "c")}; },
       R"({"Image": "busybox", "Env": [], "HostConfig": {"Privileged": false, "PublishAllPorts": false,
           "Links": ["db:database", "cache:c"]}})",
       {}},
      {"binds resolved",
       [](Profile& p) {
         // The share's volume is put in front of the virtual path: "/docker/data" finds share
         // docker at "/volume1/docker", whose volume is "/volume1", giving "/volume1/docker/data".
         // The rest of the path is not normalised, so double slashes, "." and a trailing slash
         // survive. An empty type still leaves its colon, as in "/two:".
         p.volume_bindings = {volume("/docker/data", "/data", "rw"),
                              volume("/volume1/volume1/x", "/x", "ro"),  // already begins with "/volume1"
                              volume("//docker/two", "/two", ""),     // leading slashes, empty type
                              volume("/docker/./a/", "/a", "rw"),     // "." and a trailing slash stay inside
                              volume("/docker", "/whole", "rw"),
                              volume("/flat/f", "/f", "rw")};
       },
       R"({"Image": "busybox", "Env": [], "HostConfig": {"Privileged": false, "PublishAllPorts": false,
           "Binds": ["/volume1/docker/data:/data:rw", "/volume1/volume1/x:/x:ro", "/volume1//docker/two:/two:",
                     "/volume1/docker/./a/:/a:rw", "/volume1/docker:/whole:rw", "volume9/flat/f:/f:rw"]}})",
       {}},
      // The engine would bind what these name on the host: /etc, a folder
      // beside the share, the volume itself.
      {"binds that leave their share are left out",
       [](Profile& p) {
         // A ".." part is refused wherever it leads, even in "/docker/x/..", which would end at
         // the share's own folder. A colon is refused because it separates the fields of a bind
         // string, so "/docker/a:/etc" would be read with a different mount point. A refused
         // binding is dropped with two log lines, and the valid last one still reaches the body.
         p.volume_bindings = {volume("/docker/../../etc", "/a", "rw"),
                              volume("/docker/x/..", "/b", "rw"),
                              volume("/volume1s/x", "/c", "ro"),   // kept as it is: outside /volume1/volume1s
                              volume("docker/rel", "/d", "rw"),    // joined as /volume1docker/rel
                              volume("/docker/a:/etc", "/e", "rw"),
                              volume("/docker/ok", "/ok", "rw")};
       },
       R"({"Image": "busybox", "Env": [], "HostConfig": {"Privileged": false, "PublishAllPorts": false,
           "Binds": ["/volume1/docker/ok:/ok:rw"]}})",
       {"Refuse virtual path /docker/../../etc: \"..\" cannot be part of a bound path",
        "Fail to convert virtual path /docker/../../etc to real path. Ignore and continue",
        "Refuse virtual path /docker/x/..: \"..\" cannot be part of a bound path",
        "Fail to convert virtual path /docker/x/.. to real path. Ignore and continue",
        "Refuse virtual path /volume1s/x: it lies outside its share's folder /volume1/volume1s",
        "Fail to convert virtual path /volume1s/x to real path. Ignore and continue",
        "Refuse virtual path docker/rel: a host path begins with \"/\" and the name of its share",
        "Fail to convert virtual path docker/rel to real path. Ignore and continue",
        "Refuse virtual path /docker/a:/etc: \":\" cannot be part of a bound path",
        "Fail to convert virtual path /docker/a:/etc to real path. Ignore and continue"}},
      {"one bind fails, the others stay",
       [](Profile& p) {
         // An unknown share costs its own binding and three log lines; the conversion goes on with
         // the next binding.
         p.volume_bindings = {volume("/nosuch/data", "/a", "rw"), volume("/docker/b", "/b", "rw")};
       },
       R"({"Image": "busybox", "Env": [], "HostConfig": {"Privileged": false, "PublishAllPorts": false,
           "Binds": ["/volume1/docker/b:/b:rw"]}})",
       {"cannot get share path nosuch", "Failed to _get_volume_from_virtual_path(/nosuch/data)",
        "Fail to convert virtual path /nosuch/data to real path. Ignore and continue"}},
      {"all binds fail: null",
       [](Profile& p) {
         // When bindings were given but none resolves, Binds is present and null, unlike the body
         // of a profile without bindings, which has no such member. The four fail at different
         // points: an empty path, a path of slashes with no share name, a share without a volume,
         // and a name that differs from "docker" in case.
         p.volume_bindings = {volume("", "/a", "rw"), volume("///", "/b", "rw"), volume("/top/c", "/c", "rw"),
                              volume("/Docker/d", "/d", "rw")};
       },
       R"({"Image": "busybox", "Env": [], "HostConfig": {"Privileged": false, "PublishAllPorts": false,
           "Binds": null}})",
       {"empty parameter", "Failed to _get_volume_from_virtual_path()",
        "Fail to convert virtual path  to real path. Ignore and continue",
        "bad parameter", "Failed to _get_volume_from_virtual_path(///)",
        "Fail to convert virtual path /// to real path. Ignore and continue",
        "Failed to _get_volume_from_virtual_path(/top/c)",
        "Fail to convert virtual path /top/c to real path. Ignore and continue",
        "cannot get share path Docker", "Failed to _get_volume_from_virtual_path(/Docker/d)",
        "Fail to convert virtual path /Docker/d to real path. Ignore and continue"}},
  };
  // Profile and capture are made anew in each round, so neither settings nor log texts carry over
  // to the next case.
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.what);
    Profile profile;
    profile.image = "busybox";
    c.fill(profile);
    // Opened after fill and right before the conversion, so that it holds what to_container_json
    // writes and nothing from the set-up.
    vaztest::LogCapture log;
    const Json::Value body = profile.to_container_json();
    EXPECT_EQ(styled(parse(c.body)), styled(body));
    EXPECT_EQ(c.log, log.texts());
  }
}

// The log lines name the file that writes them: the share lookup's two, then
// the body's own.
TEST(CreateBody, FailedShareLookupLines) {
  // The table still has to exist here, even though its file is removed on the next line: the
  // lookup should meet a missing table, not the shares of the machine running the tests.
  vaztest::ShareTable shares;
  shares.remove_file();  // no table at all: every share is unknown
  Profile profile;
  profile.volume_bindings = {volume("/docker/data", "/data", "rw")};
  vaztest::LogCapture log;
  const Json::Value body = profile.to_container_json();
  // Both checks are needed: reading an absent member of a const Json::Value also gives null, so
  // isNull alone would pass if Binds were missing altogether.
  EXPECT_TRUE(body["HostConfig"].isMember("Binds"));
  EXPECT_TRUE(body["HostConfig"]["Binds"].isNull());
  // lines() keeps the source file name in front of a message, which texts(), compared below,
  // leaves out.
  const Lines lines = log.lines();
  // ASSERT stops the test here if the count is wrong, since the indexing below would otherwise run
  // past the end.
  ASSERT_EQ(3u, lines.size());
  // A find result of 0 means that the line starts with the file name, not merely that it contains
  // it.
  EXPECT_EQ(0u, lines[0].find("share_paths.cpp:")) << lines[0];
  EXPECT_EQ(0u, lines[1].find("share_paths.cpp:")) << lines[1];
  EXPECT_EQ(0u, lines[2].find("create_body.cpp:")) << lines[2];
  EXPECT_EQ((Lines{"cannot get share path docker", "Failed to _get_volume_from_virtual_path(/docker/data)",
                   "Fail to convert virtual path /docker/data to real path. Ignore and continue"}),
            log.texts());
}

// The key is the port as a signed decimal, a slash and the protocol. There is no range check, so
// the int32_t limits come out in full, and a type other than 0 or 1 leaves nothing after the
// slash.
TEST(CreateBody, PortKeys) {
  struct KeyCase {
    PortBinding binding;
    std::string key;
  };
  const std::vector<KeyCase> cases = {
      {port(80, 1, 0), "80/tcp"},
      {port(53, 1, 1), "53/udp"},
      {port(9, 1, 2), "9/"},
      {port(9, 1, -1), "9/"},
      {port(0, 1, 0), "0/tcp"},
      {port(-1, 1, 0), "-1/tcp"},
      {port(INT32_MAX, 1, 0), "2147483647/tcp"},
      {port(INT32_MIN, 1, 1), "-2147483648/udp"},
  };
  for (const KeyCase& c : cases) EXPECT_EQ(c.key, c.binding.to_container_json_key());
}

// ---------------------------------------------------------------------------
// Engine document to profile.

struct PortCase {
  // A member name of the engine's PortBindings object, normally number, slash, protocol, as in
  // "53/udp".
  std::string key;
  std::string value;  // JSON text
  // Expected as 0 when the number in the key cannot be read; the binding is still returned, with
  // its host port and type.
  int32_t container_port;
  int32_t host_port;
  PortBinding::Type type;
  bool logs_port;  // "failed to get container port"
};

// The two halves fail independently. The host port comes from the first element of an array, or
// from a bare object, as a string or an integer; whatever else is found gives 0 silently. The
// container port is the key's text before the slash and must be a strict 32-bit decimal with an
// optional sign, so " 80" and "2147483648" give 0 and a log line. In these cases the type is udp
// for keys ending in lower-case "udp" and tcp otherwise.
TEST(FromContainer, PortBindings) {
  const std::vector<PortCase> cases = {
      {"80/tcp", R"([{"HostIp": "0.0.0.0", "HostPort": "8080"}])", 80, 8080, PortBinding::tcp, false},
      {"80/tcp", R"([{"HostPort": "8080"}, {"HostPort": "9090"}])", 80, 8080, PortBinding::tcp, false},
      {"80/tcp", R"({"HostPort": "8080"})", 80, 8080, PortBinding::tcp, false},
      {"80/tcp", R"({"HostPort": 8080})", 80, 8080, PortBinding::tcp, false},
      {"80/tcp", R"([{"HostPort": 8080}])", 80, 8080, PortBinding::tcp, false},
      {"80/tcp", R"([{"HostPort": "+8080"}])", 80, 8080, PortBinding::tcp, false},
      {"80/tcp", R"([{"HostPort": "-5"}])", 80, -5, PortBinding::tcp, false},
      {"80/tcp", R"([{"HostPort": "-2147483648"}])", 80, INT32_MIN, PortBinding::tcp, false},
      {"80/tcp", R"([{"HostPort": "2147483647"}])", 80, INT32_MAX, PortBinding::tcp, false},
      // Whatever is not strictly a 32-bit decimal gives 0.
      {"80/tcp", R"([{"HostPort": "2147483648"}])", 80, 0, PortBinding::tcp, false},
      {"80/tcp", R"([{"HostPort": "99999999999999999999"}])", 80, 0, PortBinding::tcp, false},
      {"80/tcp", R"([{"HostPort": 2147483648}])", 80, 0, PortBinding::tcp, false},
      {"80/tcp", R"([{"HostPort": -2147483649}])", 80, 0, PortBinding::tcp, false},
      {"80/tcp", R"([{"HostPort": 8080.0}])", 80, 0, PortBinding::tcp, false},
      {"80/tcp", R"([{"HostPort": true}])", 80, 0, PortBinding::tcp, false},
      {"80/tcp", R"([{"HostPort": ""}])", 80, 0, PortBinding::tcp, false},
      {"80/tcp", R"([{"HostPort": " 80"}])", 80, 0, PortBinding::tcp, false},
      {"80/tcp", R"([{"HostPort": "80a"}])", 80, 0, PortBinding::tcp, false},
      {"80/tcp", R"([{"HostPort": "0x10"}])", 80, 0, PortBinding::tcp, false},
      {"80/tcp", R"([{"HostPort": "-"}])", 80, 0, PortBinding::tcp, false},
      {"80/tcp", R"([{"HostPort": null}])", 80, 0, PortBinding::tcp, false},
      {"80/tcp", R"([{"HostPort": ["8080"]}])", 80, 0, PortBinding::tcp, false},
      {"80/tcp", R"([{"HostIp": "0.0.0.0"}])", 80, 0, PortBinding::tcp, false},
      {"80/tcp", R"([[{"HostPort": "8080"}]])", 80, 0, PortBinding::tcp, false},
      {"80/tcp", R"([])", 80, 0, PortBinding::tcp, false},
      {"80/tcp", R"(null)", 80, 0, PortBinding::tcp, false},
      {"80/tcp", R"("8080")", 80, 0, PortBinding::tcp, false},
      {"80/tcp", R"(8080)", 80, 0, PortBinding::tcp, false},
      // The key.
      {"53/udp", R"([{"HostPort": "5353"}])", 53, 5353, PortBinding::udp, false},
      {"53/UDP", R"([{"HostPort": "5353"}])", 53, 5353, PortBinding::tcp, false},
      {"53", R"([{"HostPort": "5353"}])", 53, 5353, PortBinding::tcp, false},
      {"80/tcp/x", R"([{"HostPort": "1"}])", 80, 1, PortBinding::tcp, false},
      {"53/udp/x", R"([{"HostPort": "1"}])", 53, 1, PortBinding::tcp, false},
      {"+80/tcp", R"([{"HostPort": "1"}])", 80, 1, PortBinding::tcp, false},
      {"-80/udp", R"([{"HostPort": "1"}])", -80, 1, PortBinding::udp, false},
      {"udp", R"([{"HostPort": "1"}])", 0, 1, PortBinding::udp, true},
      {"/udp", R"([{"HostPort": "1"}])", 0, 1, PortBinding::udp, true},
      {"", R"([{"HostPort": "1"}])", 0, 1, PortBinding::tcp, true},
      {"abc/tcp", R"([{"HostPort": "1"}])", 0, 1, PortBinding::tcp, true},
      {" 80/tcp", R"([{"HostPort": "1"}])", 0, 1, PortBinding::tcp, true},
      {"80 /tcp", R"([{"HostPort": "1"}])", 0, 1, PortBinding::tcp, true},
      {"2147483648/tcp", R"([{"HostPort": "1"}])", 0, 1, PortBinding::tcp, true},
      {"-/tcp", R"([{"HostPort": "1"}])", 0, 1, PortBinding::tcp, true},
  };
  for (const PortCase& c : cases) {
    // Keys repeat across the table, so the trace needs the value as well to identify a case.
    SCOPED_TRACE(c.key + " " + c.value);
    vaztest::LogCapture log;
    const PortBinding binding = PortBinding::from_container_json(c.key, parse(c.value));
    EXPECT_EQ(c.container_port, binding.container_port);
    EXPECT_EQ(c.host_port, binding.host_port);
    EXPECT_EQ(c.type, binding.type);
    // Just an unreadable container port is logged; a host port that falls back to 0 must leave the
    // log empty.
    EXPECT_EQ(c.logs_port ? Lines{"failed to get container port"} : Lines{}, log.texts());
  }
}

// An entry is split at its first equals sign, so "B=x=y" gives the value "x=y". The first of two
// equal names wins: "A=1" stands against a later "A=2". Entries without the sign and elements that
// are not strings are skipped, and anything but an array gives an empty map, even an object whose
// member looks like an entry.
TEST(FromContainer, Environment) {
  struct EnvCase {
    std::string value;
    EnvironmentVariables::Map expected;
  };
  const std::vector<EnvCase> cases = {
      {R"(["A=1", "B=x=y", "NOVALUE", "A=2"])", {{"A", "1"}, {"B", "x=y"}}},
      {R"(["=v", "=w", "C="])", {{"", "v"}, {"C", ""}}},
      {R"([5, null, true, ["A=1"], {"A": "1"}, "D=4"])", {{"D", "4"}}},
      {R"([])", {}},
      {R"(null)", {}},
      {R"("A=1")", {}},
      {R"({"A": "A=1"})", {}},
  };
  for (const EnvCase& c : cases) {
    SCOPED_TRACE(c.value);
    const EnvironmentVariables variables = EnvironmentVariables::from_container_json(parse(c.value));
    // Copied into a plain Map so that one comparison covers names, values and count, and a failure
    // prints both sides.
    EXPECT_EQ(c.expected, EnvironmentVariables::Map(variables.begin(), variables.end()));
  }
}

// Every member of a profile, as text.
std::string describe(const Profile& p) {
  // The reading tests compare two profiles through this text alone. A member added to Profile has
  // to be added here too, or a wrong value in it goes unnoticed.
  std::ostringstream out;
  // The shortcut, like the locked file further down, is shown as present or absent; its contents
  // are not compared.
  out << "enabled=" << p.enabled << " exporting=" << p.exporting << " is_package=" << p.is_package
      << " is_kibo=" << p.is_kibo << " priviledged=" << p.priviledged
      << " publish_all=" << p.enable_publish_all_ports << " shortcut=" << static_cast<bool>(p.shortcut)
      << "\nenv:";
  for (const auto& entry : p.env_variables) out << " [" << entry.first << "]=[" << entry.second << "]";
  out << "\ncpu=" << p.cpu_priority << " memory=" << p.memory_limit << " restart=[" << p.restart_policy
      << "] cmd=[" << p.cmd << "] id=[" << p.id
      << "] image=[" << p.image << "] name=[" << p.name << "] kibo=[" << p.kibo_bind_share << "]["
      << p.kibo_bind_interface << "] loaded_id=[" << p.loaded_id << "] file=" << static_cast<bool>(p.locked_file)
      << "\nlinks:";
  // Links, ports, volumes and networks are printed in the order they are held, so a profile with
  // the right elements in the wrong order also fails.
  for (const Link& l : p.links) out << " " << l.link_container << ":" << l.alias;
  out << "\nports:";
  for (const PortBinding& b : p.port_bindings) out << " " << b.container_port << "/" << b.type << "->" << b.host_port;
  out << "\nvolumes:";
  for (const VolumeBinding& v : p.volume_bindings) {
    // The kind is spelled out in front, with nothing for a share, because a share binding and a
    // host binding can otherwise have identical fields.
    out << " " << (v.kind == VolumeBinding::share ? "" : v.kind == VolumeBinding::volume ? "volume " : "host ")
        << v.host_volume_file << ":" << v.mount_point << ":" << v.type;
  }
  out << "\nnetworks:";
  for (const NetworkAttachment& n : p.networks) {
    out << " " << n.name;
    // Aliases follow their network after commas, so network back with alias db reads " back,db".
    for (const std::string& alias : n.aliases) out << "," << alias;
  }
  return out.str();
}

// Shared by the two document tests below. The expectation is written as changes to a default
// profile, so a case names just the members its document should set.
struct DocumentCase {
  std::string document;  // JSON text
  std::function<void(Profile&)> expect;  // applied to a profile of the adoption defaults
  Lines log;
};

// Reading is tolerant: a member of the wrong JSON kind, or a number outside its field's range,
// leaves the default in place without a log line, and the rest of the document is still read.
TEST(FromContainer, Documents) {
  // Changes nothing, for documents that must leave the profile as adoption starts it.
  const auto defaults = [](Profile&) {};
  const std::vector<DocumentCase> cases = {
      {R"({})", defaults, {}},
      {R"(null)", defaults, {}},
      {R"([{"Config": {"Env": ["A=1"]}}])", defaults, {}},
      {R"(5)", defaults, {}},
      {R"("Config")", defaults, {}},
      {R"({"Config": {"Env": ["A=1", "B=x=y", "NOVALUE", "A=2", 7]}})",
       [](Profile& p) {
         // "A=2" loses to the earlier "A=1", and both "NOVALUE" and the number 7 are skipped.
         p.env_variables["A"] = "1";
         p.env_variables["B"] = "x=y";
       },
       {}},
      {R"({"Config": [{"Env": ["A=1"]}], "HostConfig": "privileged"})", defaults, {}},
      {R"({"Config": {"Env": "A=1"}, "HostConfig": [true]})", defaults, {}},
      {R"({"HostConfig": {"Privileged": true, "PublishAllPorts": true}})",
       [](Profile& p) { p.priviledged = p.enable_publish_all_ports = true; }, {}},
      {R"({"HostConfig": {"Privileged": "true", "PublishAllPorts": 1}})", defaults, {}},
      {R"({"HostConfig": {"PortBindings": null}})", defaults, {}},
      {R"({"HostConfig": {"PortBindings": [{"80/tcp": [{"HostPort": "1"}]}]}})", defaults, {}},
      {R"({"HostConfig": {"PortBindings": {
            "80/tcp": [{"HostIp": "", "HostPort": "8080"}, {"HostIp": "", "HostPort": "8081"}],
            "443/tcp": [{"HostPort": "8443"}], "53/udp": [{"HostPort": "5353"}],
            "53": [{"HostPort": "53"}], "80/tcp/x": null, "80//tcp": [], "/": [{"HostPort": "7"}]}}})",
       [](Profile& p) {
         // The order is that of the keys as text, since jsoncpp keeps object members sorted: "/",
         // "443/tcp", "53", "53/udp", "80//tcp", "80/tcp", "80/tcp/x". Keys that are not two parts
         // around one slash are logged as not analysable but still give a binding. "/" has two
         // empty parts, so it logs the unreadable port instead. Of the two host ports of 80/tcp
         // the first, 8080, is kept.
         p.port_bindings = {port(0, 7, 0),  port(443, 8443, 0), port(53, 53, 0), port(53, 5353, 1),
                            port(80, 0, 0), port(80, 8080, 0), port(80, 0, 0)};
       },
       {"failed to get container port", "Cannot analyze PortBindings 53", "Cannot analyze PortBindings 80//tcp",
        "Cannot analyze PortBindings 80/tcp/x"}},
      // The profile-file members are read; the engine's own keys are not.
      {R"({"cpu_priority": 0, "memory_limit": 64, "cmd": "ls -l",
           "links": [{"link_container": "db", "alias": "database"}, {"link_container": "cache"}],
           "volume_bindings": [{"host_volume_file": "/docker/x", "mount_point": "/x", "type": "rw"}],
           "name": "ignored", "id": "ignored", "image": "ignored", "enabled": true, "priviledged": true})",
       [](Profile& p) {
         // An explicit 0 must replace the default of 50 and not be mistaken for an absent member.
         p.cpu_priority = 0;
         p.memory_limit = 64;
         p.cmd = "ls -l";
         // A link record without an alias is kept, with an empty one.
         p.links = {link("db", "database"), link("cache", "")};
         p.volume_bindings = {volume("/docker/x", "/x", "rw")};
       },
       {}},
      // The engine's binds are read back (a path under no share is kept as
      // a host path); its other keys are not.
      {R"({"Cmd": ["ls"], "Memory": 1, "CpuShares": 2, "Links": ["/a:/b/a"], "Binds": ["/x:/y"],
           "Config": {"Cmd": ["ls"], "Memory": 5, "Image": "busybox", "Hostname": "h"},
           "HostConfig": {"Memory": 64, "CpuShares": 512, "Links": ["/a:/b/a"], "Binds": ["/x:/y"]}})",
       [](Profile& p) { p.volume_bindings = {named(VolumeBinding::host, "/x", "/y", "rw")}; }, {}},
      {R"({"cpu_priority": "5", "memory_limit": 1.5, "cmd": 7})", defaults, {}},
      {R"({"cpu_priority": 4294967296, "memory_limit": 9223372036854775808, "cmd": null})", defaults, {}},
      // A limit of 2 GiB and more is held whole.
      {R"({"memory_limit": 3221225472})", [](Profile& p) { p.memory_limit = 3221225472; }, {}},
      {R"({"memory_limit": -2147483649})", [](Profile& p) { p.memory_limit = -2147483649; }, {}},
      // The restart policy comes from the engine's record.
      {R"({"HostConfig": {"RestartPolicy": {"Name": "unless-stopped", "MaximumRetryCount": 0}}})",
       [](Profile& p) { p.restart_policy = "unless-stopped"; }, {}},
      {R"({"HostConfig": {"RestartPolicy": {"Name": "on-failure", "MaximumRetryCount": 2}}})",
       [](Profile& p) { p.restart_policy = "on-failure:2"; }, {}},
      {R"({"HostConfig": {"RestartPolicy": {"Name": "on-failure", "MaximumRetryCount": 0}}})",
       [](Profile& p) { p.restart_policy = "on-failure"; }, {}},
      {R"({"HostConfig": {"RestartPolicy": {"Name": "always", "MaximumRetryCount": 3}}})",
       [](Profile& p) { p.restart_policy = "always"; }, {}},
      {R"({"HostConfig": {"RestartPolicy": {"Name": "", "MaximumRetryCount": 0}}})", defaults, {}},
      {R"({"HostConfig": {"RestartPolicy": {"Name": "no"}}})", defaults, {}},
      {R"({"HostConfig": {"RestartPolicy": "always"}})", defaults, {}},
      {R"({"HostConfig": {"RestartPolicy": {"Name": 1}}, "restart_policy": "always"})", defaults, {}},
      {R"({"cpu_priority": -7, "memory_limit": -1})",
       [](Profile& p) {
         // Negative limits that fit their fields are read as they stand, matching the body tests,
         // which write them unchanged.
         p.cpu_priority = -7;
         p.memory_limit = -1;
       },
       {}},
      // Elements the record readers would throw on are skipped.
      {R"({"links": [5, "db:x", null, [], {"link_container": [1], "alias": "x"},
                     {"link_container": "db", "alias": {}}, {"link_container": 3, "alias": true}],
           "volume_bindings": [{"host_volume_file": {}}, "x", {"mount_point": "/m", "type": ["rw"]},
                               {"host_volume_file": "/docker/y"}]})",
       [](Profile& p) {
         // Numbers and booleans are accepted as text, so 3 and true become "3" and "true". An
         // array or object in either field drops the whole record, as with "db", whose alias is an
         // object.
         p.links = {link("3", "true")};
         // Missing fields read as empty strings; the record is not dropped for them.
         p.volume_bindings = {volume("/docker/y", "", "")};
       },
       {}},
      {R"({"links": {"b": {"link_container": "o", "alias": "p"}}, "volume_bindings": 5})",
       [](Profile& p) { p.links = {link("o", "p")}; }, {}},
  };
  for (const DocumentCase& c : cases) {
    SCOPED_TRACE(c.document);
    Profile expected;
    // Adoption starts from a priority of 50, which a newly made Profile does not have. It is set
    // before expect runs, so that cases with 0 or -7 can replace it.
    expected.cpu_priority = 50;
    c.expect(expected);
    vaztest::LogCapture log;
    boost::shared_ptr<Profile> profile;
    // Ends the test if reading throws, because the pointer would stay null and be dereferenced
    // below.
    ASSERT_NO_THROW(profile = Profile::from_container_json(parse(c.document)));
    ASSERT_TRUE(profile);
    EXPECT_EQ(describe(expected), describe(*profile));
    EXPECT_EQ(c.log, log.texts());
  }
}

}  // namespace

namespace {

// Adoption reads the container's mounts and networks from the engine: binds
// under a share become share bindings, named volumes volume bindings, other
// host paths kept host paths; the network of the network mode comes first.
TEST(FromContainer, MountsAndNetworks) {
  // Adoption maps host paths back through these shares: "/volume2/media" becomes the virtual path
  // "/media", the reverse of what the create body does.
  vaztest::ShareTable shares;
  shares.add("docker", "/volume1/docker");
  shares.add("media", "/volume2/media");
  const auto defaults = [](Profile&) {};
  // Networks follow the one named by NetworkMode in name order: front, admin, back. Aliases the
  // engine adds itself are dropped, namely the first 12 characters of the container's Id and its
  // name, as are repeats and non-strings, so back keeps just "db". A mode may also match the start
  // of a NetworkID, as "f1f1" does "f1f1f1".
  const std::vector<DocumentCase> cases = {
      {R"({"HostConfig": {"Binds": ["/volume1/docker/data:/data:rw", "appdata:/var/lib/app",
             "/etc/localtime:/etc/localtime:ro", "/volume2/media:/media", "/volume1/dockerx/y:/y:rw",
             "/volume1//docker/./z/:/z:ro,Z", "a:b:c:d", ":/nowhere", 5],
           "Mounts": [{"Type": "volume", "Source": "logs", "Target": "/logs", "ReadOnly": true},
                      {"Type": "bind", "Source": "/srv/www", "Target": "/www"},
                      {"Type": "bind", "Source": "/volume1/docker/conf", "Target": "/conf", "ReadOnly": false},
                      {"Type": "tmpfs", "Target": "/tmp"}, {"Type": "volume", "Source": "", "Target": "/anon"},
                      {"Type": "bind", "Source": "relative", "Target": "/r"}, "odd"]}})",
       [](Profile& p) {
         // Binds come first, then Mounts, both in document order. A bind source without a leading
         // slash is a volume name, a missing mode reads as "rw", and a share path is normalised,
         // so "/volume1//docker/./z/" gives "/docker/z". ReadOnly true gives "ro", false or absent
         // "rw". Badly shaped bind strings are logged; the tmpfs mount, the volume without a
         // source, the relative bind source and the non-object elements are skipped silently.
         p.volume_bindings = {volume("/docker/data", "/data", "rw"),
                              named(VolumeBinding::volume, "appdata", "/var/lib/app", "rw"),
                              named(VolumeBinding::host, "/etc/localtime", "/etc/localtime", "ro"),
                              volume("/media", "/media", "rw"),
                              // A byte prefix of a share's folder is not in it.
                              named(VolumeBinding::host, "/volume1/dockerx/y", "/y", "rw"),
                              volume("/docker/z", "/z", "ro,Z"),
                              named(VolumeBinding::volume, "logs", "/logs", "ro"),
                              named(VolumeBinding::host, "/srv/www", "/www", "rw"),
                              volume("/docker/conf", "/conf", "rw")};
       },
       {"Cannot analyze Binds a:b:c:d", "Cannot analyze Binds :/nowhere"}},
      // A container on its engine's default network alone has no networks.
      {R"({"HostConfig": {"NetworkMode": "default"}, "NetworkSettings": {"Networks": {"bridge": {"Aliases": null}}}})",
       defaults, {}},
      {R"({"HostConfig": {"NetworkMode": "bridge"}, "NetworkSettings": {"Networks": {"podman": {}}}})", defaults,
       {}},
      {R"({"HostConfig": {"NetworkMode": "container:4f1c"}, "NetworkSettings": {"Networks": {}}})", defaults, {}},
      {R"({"Id": "0123456789abcdef", "Name": "/web", "HostConfig": {"NetworkMode": "front"},
           "NetworkSettings": {"Networks": {
             "back": {"Aliases": ["db", "0123456789ab", "web", "db", 7], "NetworkID": "b1"},
             "front": {"Aliases": ["0123456789ab"], "NetworkID": "f1"},
             "admin": {"Aliases": null, "NetworkID": "a1"}}}})",
       [](Profile& p) { p.networks = {network("front"), network("admin"), network("back", {"db"})}; }, {}},
      // The mode may name the network by its id.
      {R"({"HostConfig": {"NetworkMode": "f1f1"}, "NetworkSettings": {"Networks": {
             "back": {"NetworkID": "b1b1"}, "front": {"NetworkID": "f1f1f1"}}}})",
       [](Profile& p) { p.networks = {network("front"), network("back")}; }, {}},
      {R"({"HostConfig": {"NetworkMode": "host"}, "NetworkSettings": {"Networks": {"host": {}}}})",
       [](Profile& p) { p.networks = {network("host")}; }, {}},
      // The profile-file members stand for what the engine reports.
      {R"({"HostConfig": {"Binds": ["/x:/y"], "NetworkMode": "front"},
           "NetworkSettings": {"Networks": {"front": {}}},
           "volume_bindings": [{"volume": "data", "container": "/data", "type": "ro"},
                               {"host": "/srv", "container": "/srv", "type": "rw"}, {"volume": {}}],
           "networks": ["app", {"name": "db", "aliases": ["sql"]}, {"name": []}, {"name": "x", "aliases": 5}]})",
       [](Profile& p) {
         // The document's own volume_bindings replace the engine's Binds, so "/x:/y" does not
         // appear. The record whose volume is an object is dropped.
         p.volume_bindings = {named(VolumeBinding::volume, "data", "/data", "ro"),
                              named(VolumeBinding::host, "/srv", "/srv", "rw")};
         // The same holds for networks: "front" from the engine is not added. An element may be a
         // plain name or an object; one whose name is not text or whose aliases are not an array
         // is dropped whole.
         p.networks = {network("app"), network("db", {"sql"})};
       },
       {}},
  };
  for (const DocumentCase& c : cases) {
    SCOPED_TRACE(c.document);
    Profile expected;
    // The same starting priority as in the Documents test, again set before the case's own
    // changes.
    expected.cpu_priority = 50;
    c.expect(expected);
    vaztest::LogCapture log;
    boost::shared_ptr<Profile> profile;
    ASSERT_NO_THROW(profile = Profile::from_container_json(parse(c.document)));
    ASSERT_TRUE(profile);
    EXPECT_EQ(describe(expected), describe(*profile));
    EXPECT_EQ(c.log, log.texts());
  }
}

// Named volumes and kept host paths are bound as they stand, beside the
// share bindings; the first network is the network mode.
TEST(CreateBody, VolumesHostPathsAndNetworks) {
  // Needed for the one share binding; the volume and host bindings below are written without a
  // share lookup.
  vaztest::ShareTable shares;
  shares.add("docker", "/volume1/docker");
  // The first network alone reaches the body, as the network mode and as the single endpoint. In
  // the second case "back" and its alias "api" are expected neither in the body nor in the log.
  const std::vector<BodyCase> cases = {
      {"three kinds of binding",
       [](Profile& p) {
         // The last binding has an empty type and is written as "cache:/cache" with no trailing
         // colon, unlike a share binding, which keeps it. "/etc/localtime" lies under no share and
         // is still bound, because its kind is host.
         p.volume_bindings = {volume("/docker/data", "/data", "rw"),
                              named(VolumeBinding::volume, "appdata", "/var/lib/app", "ro"),
                              named(VolumeBinding::host, "/etc/localtime", "/etc/localtime", "ro"),
                              named(VolumeBinding::volume, "cache", "/cache", "")};
       },
       R"({"Image": "busybox", "Env": [], "HostConfig": {"Privileged": false, "PublishAllPorts": false,
           "Binds": ["/volume1/docker/data:/data:rw", "appdata:/var/lib/app:ro", "/etc/localtime:/etc/localtime:ro",
                     "cache:/cache"]}})",
       {}},
      {"networks with aliases",
       [](Profile& p) { p.networks = {network("front", {"web", "www"}), network("back", {"api"})}; },
       R"({"Image": "busybox", "Env": [], "HostConfig": {"Privileged": false, "PublishAllPorts": false,
           "NetworkMode": "front"},
           "NetworkingConfig": {"EndpointsConfig": {"front": {"Aliases": ["web", "www"]}}}})",
       {}},
      {"one network without aliases", [](Profile& p) { p.networks = {network("app")}; },
       R"({"Image": "busybox", "Env": [], "HostConfig": {"Privileged": false, "PublishAllPorts": false,
           "NetworkMode": "app"}, "NetworkingConfig": {"EndpointsConfig": {"app": {}}}})",
       {}},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.what);
    Profile profile;
    profile.image = "busybox";
    c.fill(profile);
    vaztest::LogCapture log;
    EXPECT_EQ(styled(parse(c.body)), styled(profile.to_container_json()));
    // The empty expected log matters here too: it shows that volume names and host paths were not
    // tried, and refused, as virtual paths.
    EXPECT_EQ(c.log, log.texts());
  }
}

}  // namespace
