// The typed inspection record against the scripted fake engine: what it
// reads of well-formed and odd documents, and that it reads each one as
// ContainerInspection::from_json reads the whole document of the same
// bytes (one reading through the fast parser's document, the other
// through the JSON library's value).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/fake_engine.h"
#include "support/json_identity.h"
#include "support/profile_dir.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/settings.h"
#include "vazivedereziv/timestamps.h"

namespace {

using vaztest::Reply;
using Record = ContainerInspection;

// A running container with every member the record reads set, as the
// engine writes them (trimmed of the members it does not read).
const char kFullDocument[] = R"({
  "Id": "b8f9c0", "Name": "/web", "Image": "sha256:e4f9", "Path": "httpd",
  "Created": "2026-12-22T19:26:49.516164453Z",
  "State": {"Status": "running", "Running": true, "Paused": false, "Restarting": false,
            "OOMKilled": false, "Dead": false, "Pid": 26272, "ExitCode": 0, "Error": "",
            "StartedAt": "2026-12-22T19:26:50.1Z", "FinishedAt": "0001-01-01T00:00:00Z",
            "Health": {"Status": "healthy", "FailingStreak": 0,
                       "Log": [{"Start": "x", "ExitCode": 1, "Output": "first"},
                               {"Start": "y", "ExitCode": 0, "Output": "ok\n"}]}},
  "Config": {"Image": "busybox:latest", "Cmd": ["httpd", "-f"], "Entrypoint": ["/init"],
             "Env": ["A=1", "PATH=/bin"], "Labels": {"tier": "web", "owner": "ops"},
             "WorkingDir": "/srv", "User": "1000:1000", "Hostname": "b8f9c0"},
  "HostConfig": {"Binds": ["/volume1/web:/srv:ro"], "NetworkMode": "bridge",
                 "PortBindings": {"80/tcp": [{"HostIp": "", "HostPort": "8080"},
                                             {"HostIp": "127.0.0.1", "HostPort": "8081"}],
                                  "53/udp": [{"HostIp": "", "HostPort": ""}]},
                 "RestartPolicy": {"Name": "on-failure", "MaximumRetryCount": 3},
                 "Memory": 268435456, "CpuShares": 512, "Privileged": true},
  "Mounts": [{"Type": "bind", "Source": "/volume1/web", "Destination": "/srv", "Mode": "ro",
              "RW": false, "Propagation": "rprivate"},
             {"Type": "volume", "Name": "data", "Source": "/var/lib/docker/volumes/data/_data",
              "Destination": "/data", "Driver": "local", "Mode": "z", "RW": true, "Propagation": ""}],
  "NetworkSettings": {"Networks": {"front": {"Aliases": ["web", "www"], "NetworkID": "n1",
                                             "EndpointID": "e1", "Gateway": "172.20.0.1",
                                             "IPAddress": "172.20.0.2", "IPPrefixLen": 16,
                                             "GlobalIPv6Address": "", "MacAddress": "02:42:ac:14:00:02"},
                                   "back": {"Aliases": null, "IPAddress": "10.0.0.5", "IPPrefixLen": 24}}}
})";

// GoogleTest builds a new fixture object for each test, so dir is constructed before a test's body
// and destroyed after it, and no test sees the directory another one used.
class ContainerInspectionTest : public ::testing::Test {
 protected:
  vaztest::ProfileDir dir;
};

// The record inspect_record reads from body, or empty with error filled;
// when it reads one, it must be what from_json reads of inspect's document
// of the same bytes.
boost::optional<Record> inspect_both_ways(const std::string& body, DockerError& error) {
  // The engine must stand and have its replies queued before the calls below. It needs two of the
  // same bytes, because inspect_record and inspect each send a request of their own.
  vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
  engine.expect(Reply::with_status(200, body));
  engine.expect(Reply::with_status(200, body));
  // The caller's error goes to inspect_record alone, and inspect gets whole_error. A caller can
  // therefore check that error stayed untouched, or was filled, by the typed reading and by
  // nothing else.
  const boost::optional<Record> record = Container::inspect_record("web", error);
  DockerError whole_error;
  const Json::Value whole = Container::inspect("web", whole_error);
  // Without a record there is nothing to compare, and the caller judges the failure. With one,
  // both readings go through to_json, so the comparison reaches as far as the members to_json
  // writes; a mismatch prints both texts.
  if (record) {
    EXPECT_TRUE(vaztest::same_json(Record::from_json(whole).to_json(), record->to_json()))
        << Record::from_json(whole).to_json().toStyledString() << record->to_json().toStyledString();
  }
  // One request per call: neither reading asks the engine twice, and the second does not answer
  // from something the first one kept.
  EXPECT_EQ(2u, engine.requests().size());
  return record;
}

// Takes one complete document through inspect_record and checks where each member lands, then
// writes the record back with to_json. The preset error doubles as a check that success leaves the
// caller's record alone.
TEST_F(ContainerInspectionTest, ReadsEveryMemberOfAFullDocument) {
  vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
  // The reply is a 201, while the other tests of the record answer 200: the inspection takes both
  // as success.
  engine.expect(Reply::with_status(201, kFullDocument));
  // 7 is neither an HTTP status nor one of the codes 0 and 599 that failures give, so finding it
  // afterwards shows that nothing was written.
  DockerError error{7, "untouched"};
  const boost::optional<Record> record = Container::inspect_record("web", error);
  ASSERT_TRUE(record);
  EXPECT_EQ(7, error.code);
  // The whole text of the request is compared, so an added header, a missing Content-Length or a
  // second request fails here as well.
  EXPECT_EQ((std::vector<std::string>{"GET /v1.41/containers/web/json HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n"}),
            engine.requests());

  EXPECT_EQ("b8f9c0", record->id);
  // The document says "/web": the engine's leading slash is taken off in the record, and to_json
  // puts it back further down.
  EXPECT_EQ("web", record->name);
  // The two images come from different places. The readable name is Config.Image, while the
  // top-level Image holds the digest that becomes image_id.
  EXPECT_EQ("busybox:latest", record->image);
  EXPECT_EQ("sha256:e4f9", record->image_id);
  EXPECT_EQ(time_from_go("2026-12-22T19:26:49.516164453Z"), record->created);
  // The equality above could hold with a special value on both sides, had neither text been
  // readable. This line rules that out.
  EXPECT_FALSE(record->created.is_special());

  const Record::State& state = record->state;
  EXPECT_EQ("running", state.status);
  EXPECT_TRUE(state.running);
  EXPECT_FALSE(state.paused || state.restarting || state.oom_killed || state.dead);
  EXPECT_EQ(26272, state.pid);
  EXPECT_EQ(time_from_go("2026-12-22T19:26:50.1Z"), state.started_at);
  // The year 1 timestamp is Go's zero time, which stands for "not finished yet". It must come out
  // as no date at all and not as a real moment in the distant past.
  EXPECT_TRUE(state.finished_at.is_not_a_date_time());
  EXPECT_EQ("healthy", state.health.status);
  // The document's Log has two checks, the first with exit code 1 and output "first", the second
  // with 0 and "ok\n". Exit code and output have to come from the same entry.
  EXPECT_EQ(0, state.health.exit_code);
  EXPECT_EQ("ok\n", state.health.output);  // the last check's

  EXPECT_EQ((std::vector<std::string>{"httpd", "-f"}), record->config.cmd);
  EXPECT_EQ((std::vector<std::string>{"/init"}), record->config.entrypoint);
  EXPECT_EQ((std::vector<std::string>{"A=1", "PATH=/bin"}), record->config.env);
  // The document writes tier before owner. The map sorts its keys, so the order in the document
  // plays no part in the comparison.
  EXPECT_EQ((std::map<std::string, std::string>{{"owner", "ops"}, {"tier", "web"}}), record->config.labels);
  EXPECT_EQ("/srv", record->config.working_dir);
  EXPECT_EQ("1000:1000", record->config.user);

  const Record::HostConfig& host = record->host_config;
  EXPECT_EQ((std::vector<std::string>{"/volume1/web:/srv:ro"}), host.binds);
  // The sizes are asserted, not merely expected, because the lines below index into the vectors
  // without a bounds check.
  ASSERT_EQ(2u, host.port_bindings.size());
  ASSERT_EQ(2u, host.port_bindings.at("80/tcp").size());
  EXPECT_EQ("127.0.0.1", host.port_bindings.at("80/tcp")[1].host_ip);
  EXPECT_EQ("8081", host.port_bindings.at("80/tcp")[1].host_port);
  // A port published without a chosen host port keeps its entry with an empty host_port. The ports
  // stay text here and are not turned into numbers.
  EXPECT_EQ("", host.port_bindings.at("53/udp")[0].host_port);
  EXPECT_EQ("on-failure", host.restart_policy);
  EXPECT_EQ(3, host.restart_maximum_retry_count);
  // 256 * 1024 * 1024 = 268435456: the figure is carried over as it stands, with no scaling.
  EXPECT_EQ(268435456, host.memory);
  EXPECT_EQ(512, host.cpu_shares);
  EXPECT_EQ("bridge", host.network_mode);
  EXPECT_TRUE(host.privileged);

  ASSERT_EQ(2u, record->mounts.size());
  EXPECT_EQ("bind", record->mounts[0].type);
  EXPECT_FALSE(record->mounts[0].rw);
  EXPECT_EQ("ro", record->mounts[0].mode);
  EXPECT_EQ("data", record->mounts[1].name);
  EXPECT_EQ("/data", record->mounts[1].destination);
  EXPECT_EQ("local", record->mounts[1].driver);
  EXPECT_TRUE(record->mounts[1].rw);

  ASSERT_EQ(2u, record->networks.size());
  const Record::Network& front = record->networks.at("front");
  EXPECT_EQ((std::vector<std::string>{"web", "www"}), front.aliases);
  EXPECT_EQ("172.20.0.2", front.ip_address);
  EXPECT_EQ(16, front.ip_prefix_len);
  EXPECT_EQ("172.20.0.1", front.gateway);
  EXPECT_EQ("02:42:ac:14:00:02", front.mac_address);
  EXPECT_EQ("n1", front.network_id);
  EXPECT_EQ("e1", front.endpoint_id);
  // The "Aliases" of back is null in the document and reads as an empty list, and the null does
  // not cost the network its other members.
  EXPECT_TRUE(record->networks.at("back").aliases.empty());
  EXPECT_EQ("10.0.0.5", record->networks.at("back").ip_address);

  // to_json keeps the inspection's shape, and reads back as the record.
  const Json::Value json = record->to_json();
  EXPECT_EQ("/web", json["Name"].asString());
  EXPECT_EQ("busybox:latest", json["Config"]["Image"].asString());
  EXPECT_EQ("8081", json["HostConfig"]["PortBindings"]["80/tcp"][1]["HostPort"].asString());
  EXPECT_EQ("www", json["NetworkSettings"]["Networks"]["front"]["Aliases"][1].asString());
  // The record keeps one health check, the last. What was Log[1] in the document is therefore
  // written as Log[0].
  EXPECT_EQ("ok\n", json["State"]["Health"]["Log"][0]["Output"].asString());
  // Reading the written form again and writing it once more must give the same JSON, so to_json
  // loses nothing that from_json would need to rebuild the record.
  EXPECT_TRUE(vaztest::same_json(json, Record::from_json(json).to_json()));
}

// A document, and what its record must hold. The loop at the end of the test reads body both ways
// and calls check only once a record exists, so a check may use the record freely.
struct OddCase {
  const char* what;
  std::string body;
  std::function<void(const Record&)> check;
};

TEST_F(ContainerInspectionTest, OddDocumentsReadAsTheWholeDocumentSays) {
  // The object is left open on purpose: each case that uses head appends its further members with
  // a leading comma and then the closing brace.
  const std::string head = R"({"Id": "c1", "Name": "/odd")";
  const std::vector<OddCase> cases = {
      {"only the id and name", head + "}",
       [](const Record& r) {
         EXPECT_EQ("odd", r.name);
         // A missing Created gives no date, not the epoch or another moment that could pass for a
         // real one.
         EXPECT_TRUE(r.created.is_not_a_date_time());
         EXPECT_TRUE(r.state.status.empty() && r.config.cmd.empty() && r.mounts.empty() && r.networks.empty());
         EXPECT_EQ("/odd", r.to_json()["Name"].asString());
         // to_json leaves Health out for a container without a health check, and does not write an
         // empty object in its place.
         EXPECT_FALSE(r.to_json()["State"].isMember("Health"));
       }},
      {"nulls everywhere",
       head + R"(, "Image": null, "Created": null, "State": null, "Config": {"Cmd": null, "Entrypoint": null,
          "Env": null, "Labels": null, "Image": null}, "HostConfig": {"Binds": null, "PortBindings": {"80/tcp": null},
          "RestartPolicy": null}, "Mounts": null, "NetworkSettings": {"Networks": null}})",
       [](const Record& r) {
         EXPECT_TRUE(r.image.empty() && r.image_id.empty() && r.config.entrypoint.empty());
         // A port whose bindings are null stays in the map with an empty list, so the port itself
         // is not lost. A failed ASSERT leaves just this lambda, which is enough to keep the at()
         // below from throwing.
         ASSERT_EQ(1u, r.host_config.port_bindings.count("80/tcp"));
         EXPECT_TRUE(r.host_config.port_bindings.at("80/tcp").empty());
         EXPECT_TRUE(r.host_config.restart_policy.empty());
       }},
      {"members of other kinds",
       head + R"(, "State": {"Running": 1, "Paused": "true", "Pid": "12", "ExitCode": 137.0,
          "Health": {"Status": 3, "Log": {}}}, "Config": {"Cmd": "sh -c x", "Env": ["A=1", 2, null, "B=2"],
          "Labels": {"a": 1, "b": "x", "c": null}, "WorkingDir": ["/"]}, "HostConfig": {"Memory": "1g",
          "CpuShares": 1.5, "Privileged": 1, "PortBindings": {"80/tcp": [7, {"HostPort": 80}]}},
          "Mounts": [1, {"RW": "yes", "Source": "/s"}], "NetworkSettings": {"Networks": {"a": 1, "b": {}}}})",
       [](const Record& r) {
         // Just a JSON true counts as true: neither the number 1 nor the text "true" is converted.
         EXPECT_FALSE(r.state.running || r.state.paused);
         // The text "12" is not parsed as a number; a member of the wrong kind gives the default,
         // here 0.
         EXPECT_EQ(0, r.state.pid);
         EXPECT_EQ(137, r.state.exit_code);  // an integral real counts, as for the JSON library
         EXPECT_TRUE(r.state.health.status.empty());
         // A command given as one string is not split into words and not wrapped in a list; it
         // reads as no command.
         EXPECT_TRUE(r.config.cmd.empty());
         // Elements of another kind are skipped one by one: ["A=1", 2, null, "B=2"] keeps its two
         // strings in their order.
         EXPECT_EQ((std::vector<std::string>{"A=1", "B=2"}), r.config.env);
         EXPECT_EQ((std::map<std::string, std::string>{{"b", "x"}}), r.config.labels);
         EXPECT_TRUE(r.config.working_dir.empty());
         EXPECT_EQ(0, r.host_config.memory);
         // 1.5 has a fraction, so it is dropped whole and not rounded to 1 or 2.
         EXPECT_EQ(0, r.host_config.cpu_shares);
         EXPECT_FALSE(r.host_config.privileged);
         // The 7 in the list is skipped and the object stays, but its HostPort is the number 80
         // and not text, so host_port remains empty.
         ASSERT_EQ(1u, r.host_config.port_bindings.at("80/tcp").size());
         EXPECT_TRUE(r.host_config.port_bindings.at("80/tcp")[0].host_port.empty());
         // The bare 1 is no mount. The object is one, even though its RW is of the wrong kind and
         // falls back to false.
         ASSERT_EQ(1u, r.mounts.size());
         EXPECT_FALSE(r.mounts[0].rw);
         EXPECT_EQ("/s", r.mounts[0].source);
         // Of the networks "a": 1 and "b": {}, the number is dropped and the empty object is kept
         // with default members.
         EXPECT_EQ(1u, r.networks.size());
         EXPECT_EQ(1u, r.networks.count("b"));
       }},
      {"keys given twice: the last one counts",
       R"({"Id": "c1", "Name": "/first", "Name": "/odd", "State": {"Pid": 5}, "State": {"Status": "exited"},
          "Config": {"Labels": {"a": "1", "a": 2, "b": "1", "b": "2"}, "Env": ["A=1"], "Env": []},
          "HostConfig": {"PortBindings": {"80/tcp": [{"HostPort": "1"}], "80/tcp": [{"HostPort": "2"}]}},
          "NetworkSettings": {"Networks": {"n": {"IPAddress": "1"}, "n": {"Gateway": "g"}}}})",
       [](const Record& r) {
         EXPECT_EQ("odd", r.name);
         // The second State replaces the first and is not merged into it, so the Pid of 5 is gone.
         EXPECT_EQ(0, r.state.pid);
         EXPECT_EQ("exited", r.state.status);
         // "a" is first "1" and then the number 2. The last value decides, and as it is no text
         // the label disappears; the earlier "1" does not come back.
         EXPECT_EQ((std::map<std::string, std::string>{{"b", "2"}}), r.config.labels);
         EXPECT_TRUE(r.config.env.empty());
         EXPECT_EQ("2", r.host_config.port_bindings.at("80/tcp").at(0).host_port);
         // The second "n" has just a Gateway. An address left over from the first would mean that
         // the reader filled one object twice without clearing it.
         EXPECT_TRUE(r.networks.at("n").ip_address.empty());
         EXPECT_EQ("g", r.networks.at("n").gateway);
       }},
      {"parts given twice: the last one counts as a whole",
       R"({"Id": "c1", "Name": "/n", "Config": {"Image": "busybox", "User": "u"}, "Config": {"WorkingDir": "/w"},
          "HostConfig": {"Memory": 5, "Binds": ["/a:/a"]}, "HostConfig": {"Privileged": true},
          "State": {"Health": {"Status": "healthy", "FailingStreak": 2}, "Health": {"Status": "starting"}}})",
       [](const Record& r) {
         // record.image comes from inside Config, so the second Config, which has no Image, must
         // clear it too.
         EXPECT_TRUE(r.image.empty());
         EXPECT_TRUE(r.config.user.empty());
         EXPECT_EQ("/w", r.config.working_dir);
         EXPECT_EQ(0, r.host_config.memory);
         EXPECT_TRUE(r.host_config.binds.empty());
         EXPECT_TRUE(r.host_config.privileged);
         EXPECT_EQ("starting", r.state.health.status);
         // The streak of 2 belongs to the first Health. Replacing as a whole holds for nested
         // objects as well as for the top-level parts.
         EXPECT_EQ(0, r.state.health.failing_streak);
       }},
      {"the last health check counts",
       head + R"(, "State": {"Health": {"Status": "unhealthy", "Log": [{"ExitCode": 1, "Output": "a"},
          {"ExitCode": 2, "Output": "b"}, {"ExitCode": 3, "Output": "c"}]}}})",
       [](const Record& r) {
         EXPECT_EQ(3, r.state.health.exit_code);
         EXPECT_EQ("c", r.state.health.output);
       }},
      {"a last health check that is no object",
       head + R"(, "State": {"Health": {"Status": "unhealthy", "Log": [{"ExitCode": 1, "Output": "a"}, 7]}}})",
       [](const Record& r) {
         // The last entry is the number 7. The reader does not fall back to the entry before it,
         // whose exit code is 1 and whose output is "a".
         EXPECT_EQ(0, r.state.health.exit_code);
         EXPECT_TRUE(r.state.health.output.empty());
       }},
      {"a name without its slash is kept whole", R"({"Id": "c1", "Name": "odd"})",
       [](const Record& r) { EXPECT_EQ("odd", r.name); }},
      {"numbers at the edges",
       head + R"(, "State": {"Pid": 9223372036854775807, "ExitCode": 9223372036854775808},
          "HostConfig": {"Memory": -1, "CpuShares": 1e3}})",
       [](const Record& r) {
         // 9223372036854775807 is the largest 64-bit signed value and is read exactly. One more,
         // as in ExitCode, no longer fits and gives 0; it neither wraps to a negative number nor
         // sticks at the maximum.
         EXPECT_EQ(INT64_MAX, r.state.pid);
         EXPECT_EQ(0, r.state.exit_code);
         EXPECT_EQ(-1, r.host_config.memory);
         // 1e3 is written as a real but is integral, so it counts as 1000.
         EXPECT_EQ(1000, r.host_config.cpu_shares);
       }},
      {"a half-MiB label", head + R"(, "Config": {"Labels": {"big": ")" + std::string(1 << 19, 'x') + "\"}}}",
       [](const Record& r) { EXPECT_EQ(std::size_t(1) << 19, r.config.labels.at("big").size()); }},
      {"members deep inside members the record does not read",
       head + R"(, "GraphDriver": )" + std::string(900, '[') + std::string(900, ']') + "}",
       [](const Record& r) { EXPECT_EQ("c1", r.id); }},
      {"a NUL escaped inside a string",
       head + R"(, "Config": {"User": "a\u0000b"}})",
       [](const Record& r) { EXPECT_EQ(std::string("a\0b", 3), r.config.user); }},
  };
  for (const OddCase& c : cases) {
    SCOPED_TRACE(c.what);
    DockerError error{7, "untouched"};
    const boost::optional<Record> record = inspect_both_ways(c.body, error);
    // On a failure the message can be the whole reply, which is half a MiB in one of the cases, so
    // just its first 200 characters are printed.
    ASSERT_TRUE(record) << error.message.substr(0, 200);
    EXPECT_EQ(7, error.code);
    c.check(*record);
  }
}

// Replies with status 200 whose body yields no record. Each must give code 599 with the body,
// unshortened, as the message.
TEST_F(ContainerInspectionTest, RepliesThatAreNoContainerFailWithTheirText) {
  // The last body holds 1001 nested arrays in a member the record does not use, and is refused.
  // The 900 of the odd documents above are read, so the depth limit lies between the two.
  const std::vector<std::string> bodies = {
      R"({"Id": "c1", "Name": )",                  // cut short
      "[]",                                         // not an object
      "null",
      R"("web")",
      R"({"Name": "/web"})",                        // no id
      R"({"Id": "c1", "Name": ""})",                // no name
      R"({"Id": "c1", "Name": "/"})",
      R"({"Id": 5, "Name": "/web"})",
      R"({"Id": "c1", "Name": "/web", "Deep": )" + std::string(1001, '[') + std::string(1001, ']') + "}",
  };
  // A new engine for each body keeps a reply left over from one case from answering the next.
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(0, 60));
    vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
    engine.expect(Reply::with_status(200, body));
    DockerError error;
    EXPECT_FALSE(Container::inspect_record("web", error));
    EXPECT_EQ(599, error.code);
    EXPECT_EQ(body, error.message);
  }
}

// Three ways to fail outside the document itself: the engine's refusal, a reply over the size
// limit and a name that is refused locally.
TEST_F(ContainerInspectionTest, FailuresOfTheExchange) {
  {
    vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
    engine.expect(Reply::with_status(404, "{\"message\":\"No such container: web\"}"));
    DockerError error;
    EXPECT_FALSE(Container::inspect_record("web", error));
    EXPECT_EQ(404, error.code);
    EXPECT_EQ("{\"message\":\"No such container: web\"}", error.message);
  }
  {
    // Larger than the JSON limit: not parsed at all.
    Settings settings = Settings::get();
    // The settings are shared by the whole process. The copy is taken before the limit changes, so
    // that the old values can be put back at the end of this block.
    const Settings before = settings;
    settings.json_limit_bytes = 1024;
    ASSERT_TRUE(Settings::set(settings));
    vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
    // 2000 characters in Path alone put the well-formed document over the limit of 1024 bytes, so
    // size is the one reason to refuse it.
    engine.expect(Reply::with_status(200, R"({"Id": "c1", "Name": "/web", "Path": ")" + std::string(2000, 'x') + "\"}"));
    DockerError error;
    EXPECT_FALSE(Container::inspect_record("web", error));
    EXPECT_EQ(599, error.code);
    EXPECT_EQ("the reply of the Docker Engine is too large to read: more than 1024 bytes", error.message);
    // The checks since the limit was lowered are EXPECTs, which do not leave the test, so a
    // failing one still gets here and later tests do not inherit the small limit.
    ASSERT_TRUE(Settings::set(before));
  }
  {
    // A name that is none is refused before any request.
    vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
    // No reply is scripted, because a refused name must not lead to an exchange; the empty request
    // list below confirms it.
    DockerError error;
    EXPECT_FALSE(Container::inspect_record("/web", error));
    EXPECT_EQ(599, error.code);
    EXPECT_TRUE(engine.requests().empty());
  }
}

}  // namespace
