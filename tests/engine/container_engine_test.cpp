// Container operations against the throwaway Docker Engine, driven as the
// management package drives them, and checked with the docker command.

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/engine_differences.h"
#include "support/profile_dir.h"
#include "support/engine_test.h"
#include "support/free_port.h"
#include "support/real_engine.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/profile.h"

namespace {

using vaztest::shell_quote;

using vaztest::kServe;

// A text that does not parse fails the test but does not stop it: the caller goes on with whatever
// value the reader left. The last argument of parse tells the reader not to collect comments.
Json::Value parse(const std::string& text) {
  Json::Value value;
  Json::Reader reader;
  EXPECT_TRUE(reader.parse(text, value, false)) << text;
  return value;
}

// Makes docker's listing comparable with Container::list, which the tests expect in sorted order:
// "b\n\na\n" becomes {"a", "b"}. Empty output gives an empty vector.
std::vector<std::string> lines_sorted(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Fixture whose lookups mostly go through the docker command, so that the library is checked from
// outside. state_of is the exception: it asks the library on purpose.
class ContainerEngine : public vaztest::EngineTest {
 protected:
  // Networks removed after the test, once its containers are gone.
  std::set<std::string> networks;

  void TearDown() override {
    // The base class goes first because an engine refuses to remove a network that still has
    // containers attached. The results of the removals below are not checked.
    EngineTest::TearDown();
    for (const std::string& name : networks) docker.docker("network rm " + shell_quote(name));
  }

  // A Go template of docker inspect, applied to the container.
  std::string inspect(const std::string& name, const std::string& format) const {
    // Both parts are quoted because a template holds braces and often spaces, which the shell
    // would otherwise take apart.
    return docker.docker_ok("inspect -f " + shell_quote(format) + " " + shell_quote(name));
  }

  bool exists(const std::string& name) const {
    // Any nonzero status counts as absent, whatever the reason for it.
    return docker.docker("inspect " + shell_quote(name)).status == 0;
  }

  Json::Value profile_file(const std::string& name) const { return parse(dir.read(name)); }

  // The value of the profile file's environment entry key, or "(none)".
  static std::string env_value(const Json::Value& file, const std::string& key) {
    // The first entry with the key wins. A variable set to nothing gives "", which stays distinct
    // from "(none)" for a missing one.
    for (const Json::Value& entry : file["env_variables"]) {
      if (entry["key"].asString() == key) return entry["value"].asString();
    }
    return "(none)";
  }

  // The library's word for the container's state, or "gone".
  static std::string state_of(const std::string& name) {
    const boost::shared_ptr<Container> record = Container::load(name);
    return record ? record->status_string() : "gone";
  }
};

TEST_F(ContainerEngine, StartAdoptsAContainerMadeWithTheDockerCommand) {
  const uint16_t host_port = vaztest::free_port();
  const std::string id =
      make("vazc-adopt", "-e A=1 -e B=x=y -p " + std::to_string(host_port) +
                             ":80 busybox:latest sh -c " + shell_quote(kServe));
  // With no profile file before the start, the one found afterwards must come from the adoption.
  ASSERT_TRUE(dir.entries().empty());

  // Success must not touch the record: 7 is a code no call here should report, so it still stands
  // after each call that worked.
  DockerError error{7, "untouched"};
  Container::start("vazc-adopt", error);
  EXPECT_EQ(7, error.code) << error.message;
  EXPECT_EQ("true", inspect("vazc-adopt", "{{.State.Running}}"));

  ASSERT_EQ(std::vector<std::string>{"vazc-adopt.config"}, dir.entries());
  Json::Value file = profile_file("vazc-adopt");
  EXPECT_EQ(id, file["id"].asString());
  // The profile holds the image's id as the engine resolved it, not the "busybox:latest" given on
  // the command line.
  EXPECT_EQ(inspect("vazc-adopt", "{{.Image}}"), file["image"].asString());
  EXPECT_EQ("vazc-adopt", file["name"].asString());
  EXPECT_EQ("1", env_value(file, "A"));
  // Only the first equals sign separates name and value: "B=x=y" is B with the value "x=y".
  EXPECT_EQ("x=y", env_value(file, "B"));
  // The whole array is compared, so a second entry for the same port, such as one for another host
  // address, would fail. The order of members within the object does not matter.
  EXPECT_EQ(parse(R"([{"container_port": 80, "host_port": )" + std::to_string(host_port) +
                  R"(, "type": "tcp"}])"),
            file["port_bindings"]);
  EXPECT_FALSE(file["priviledged"].asBool());
  EXPECT_FALSE(file["enable_publish_all_ports"].asBool());
  EXPECT_FALSE(file["is_package"].asBool());

  // The next command only loads the profile: a hand edit survives it.
  file["cmd"] = "edited by hand";
  file["cpu_priority"] = 7;
  dir.write("vazc-adopt", Json::StyledWriter().write(file));
  Container::kill("vazc-adopt", error);
  EXPECT_EQ(7, error.code) << error.message;
  EXPECT_EQ("false", inspect("vazc-adopt", "{{.State.Running}}"));
  // 128 + 9: the process was ended by signal 9, SIGKILL.
  EXPECT_EQ("137", inspect("vazc-adopt", "{{.State.ExitCode}}"));
  const Json::Value after = profile_file("vazc-adopt");
  EXPECT_EQ("edited by hand", after["cmd"].asString());
  EXPECT_EQ(7, after["cpu_priority"].asInt());
  EXPECT_EQ(id, after["id"].asString());
}

TEST_F(ContainerEngine, PrivilegedContainersAreAdoptedWithTheirFlags) {
  // This sandbox cannot start privileged containers, so they are adopted by
  // commands on the created container.
  make("vazc-priv-stop", "--privileged -P busybox:latest true");
  make("vazc-priv-remove", "--privileged busybox:latest true");

  DockerError error;
  Container::stop("vazc-priv-stop", error);
  // The engines disagree about stopping a container that never ran, so the expected code comes
  // from the table of differences. The record begins with its default here, not with 7.
  EXPECT_EQ(vaztest::recorded_code("stop_never_started_status", 0), error.code);
  const Json::Value stopped = profile_file("vazc-priv-stop");
  EXPECT_TRUE(stopped["priviledged"].asBool());
  EXPECT_EQ(vaztest::engine_does("publish_all_ports_kept"), stopped["enable_publish_all_ports"].asBool());
  EXPECT_EQ(inspect("vazc-priv-stop", "{{.Id}}"), stopped["id"].asString());

  // Read before the removal, as the engine can no longer give the id afterwards.
  const std::string id = inspect("vazc-priv-remove", "{{.Id}}");
  DockerError removed{7, "untouched"};
  Container::remove("vazc-priv-remove", removed);
  EXPECT_EQ(7, removed.code) << removed.message;
  EXPECT_FALSE(exists("vazc-priv-remove"));
  // The profile file stays behind the removed container.
  const Json::Value file = profile_file("vazc-priv-remove");
  EXPECT_TRUE(file["priviledged"].asBool());
  EXPECT_FALSE(file["enable_publish_all_ports"].asBool());
  EXPECT_EQ(id, file["id"].asString());
  EXPECT_EQ("vazc-priv-remove", file["name"].asString());
}

TEST_F(ContainerEngine, LifecycleOfAContainerCreatedFromAProfile) {
  Profile profile;
  profile.image = "busybox:latest";
  profile.name = "vazc-life";
  // kServe contains double quotes, so single quotes keep it together as the one argument that sh
  // -c needs.
  profile.cmd = std::string("sh -c '") + kServe + "'";
  profile.env_variables["GREETING"] = "hello world";
  PortBinding port;
  port.container_port = 80;
  port.host_port = vaztest::free_port();
  profile.port_bindings.push_back(port);
  // Both names are registered before anything is created, so that cleanup knows the container's
  // name even if the test stops on either side of the rename.
  made.insert("vazc-life");
  made.insert("vazc-life2");

  DockerError error{7, "untouched"};
  const boost::shared_ptr<Container> created = Container::create(profile, error);
  ASSERT_TRUE(created) << error.code << " " << error.message;
  EXPECT_EQ(7, error.code);
  EXPECT_EQ("vazc-life", created->name);
  EXPECT_EQ(inspect("vazc-life", "{{.Id}}"), created->id);
  // The container has not run yet; the library's word for that state is "exited" too.
  EXPECT_EQ("exited", created->status_string());
  EXPECT_TRUE(profile.id.empty());  // the caller takes the id from the record
  EXPECT_EQ("vazc-life", inspect("vazc-life", "{{.Config.Hostname}}"));
  // The command line has been split into three arguments and its outer single quotes are gone. The
  // backslashes before the inner quotes belong to the JSON, not to the command.
  EXPECT_EQ("[\"sh\",\"-c\",\"" +
                std::string("trap \\\"exit 0\\\" TERM; while :; do sleep 1; done") + "\"]",
            inspect("vazc-life", "{{json .Config.Cmd}}"));
  EXPECT_NE(std::string::npos,
            inspect("vazc-life", "{{json .Config.Env}}").find("\"GREETING=hello world\""));
  EXPECT_EQ("{\"80/tcp\":[{\"HostIp\":\"0.0.0.0\",\"HostPort\":\"" +
                std::to_string(port.host_port) + "\"}]}",
            inspect("vazc-life", "{{json .HostConfig.PortBindings}}"));

  // From here the profile can be looked up by its id. That is why its status still follows the
  // container after the rename, although profile.name keeps the old name.
  profile.id = created->id;
  EXPECT_EQ("exited", profile.status_string());

  struct Step {
    const char* what;
    std::function<void()> act;
    const char* name;  // the container's name afterwards
    const char* state;
  };
  // Each step relies on the state the one before it left: unpause needs the pause, and kill needs
  // the container that restart brought back. Rename comes last because the other steps use the
  // first name.
  const std::vector<Step> steps = {
      {"start", [&] { Container::start("vazc-life", error); }, "vazc-life", "running"},
      {"pause", [&] { Container::pause("vazc-life", error); }, "vazc-life", "paused"},
      {"unpause", [&] { Container::unpause("vazc-life", error); }, "vazc-life", "running"},
      {"stop", [&] { Container::stop("vazc-life", error); }, "vazc-life", "exited"},
      {"restart", [&] { Container::restart("vazc-life", error); }, "vazc-life", "running"},
      {"kill", [&] { Container::kill("vazc-life", error); }, "vazc-life", "exited"},
      {"rename", [&] { Container::rename("vazc-life", "vazc-life2", error); }, "vazc-life2",
       "exited"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(7, error.code) << error.message;
    const boost::shared_ptr<Container> record = Container::load(step.name);
    ASSERT_TRUE(record);
    // The same id after each step shows that the container was changed in place and not replaced
    // by a new one.
    EXPECT_EQ(created->id, record->id);
    EXPECT_EQ(step.state, record->status_string());
    EXPECT_EQ(step.state, profile.status_string());
  }

  // Kill sends SIGKILL; stop let the shell's trap exit with 0 before.
  EXPECT_EQ(137, Container::load("vazc-life2")->exit_code);
  // A record of its own, so that the expected 404 does not overwrite the 7 that the remove below
  // still checks.
  DockerError gone;
  EXPECT_FALSE(Container::load("vazc-life", gone));
  EXPECT_EQ(404, gone.code);

  Container::remove("vazc-life2", error);
  EXPECT_EQ(7, error.code) << error.message;
  EXPECT_FALSE(exists("vazc-life2"));
  // The profile still holds the id of the removed container; its status is then "empty" and not
  // the last state seen.
  EXPECT_EQ("empty", profile.status_string());
  // start adopted the container under its first name; the remove adopted it
  // again under the new one. Rename and remove leave profile files alone.
  EXPECT_EQ((std::vector<std::string>{"vazc-life.config", "vazc-life2.config"}), dir.entries());
  EXPECT_EQ(created->id, profile_file("vazc-life")["id"].asString());
  EXPECT_EQ(created->id, profile_file("vazc-life2")["id"].asString());
}

TEST_F(ContainerEngine, RestartingContainer) {
  if (vaztest::engine_answer("restarting_state") != "restarting") {
    GTEST_SKIP() << "this engine has no restarting state";
  }
  made.insert("vazc-restarting");
  // The command false exits at once, and the policy starts it again each time, so the container
  // keeps returning to the short wait this test looks for.
  docker.docker_ok("run -d --name vazc-restarting --restart always busybox:latest false");
  Profile profile;
  profile.id = inspect("vazc-restarting", "{{.Id}}");
  // The engine waits longer before each restart; sooner or later both
  // lookups see it waiting.
  bool record_seen = false;
  bool profile_seen = false;
  // A steady clock keeps the 30 seconds right even if the system time is set meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!(record_seen && profile_seen) && std::chrono::steady_clock::now() < deadline) {
    // Once true, a flag stays true and its lookup is no longer made, so the two sightings may come
    // from different waits. With a first wait of a tenth of a second, polls 20 ms apart get at
    // most about five tries.
    record_seen = record_seen || state_of("vazc-restarting") == "restarting";
    profile_seen = profile_seen || profile.status_string() == "restarting";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(record_seen);
  EXPECT_TRUE(profile_seen);
}

TEST_F(ContainerEngine, ErrorsAsTheEngineReportsThem) {
  {
    SCOPED_TRACE("unknown container");
    DockerError error;
    Container::start("vazc-nowhere", error);
    EXPECT_EQ(404, error.code);
    EXPECT_NE(std::string::npos,
              error.message.find(vaztest::engine_answer_in_json("no_such_container_text", "vazc-nowhere")))
        << error.message;
    // A failed lookup must leave nothing behind: no profile file for a container that does not
    // exist.
    EXPECT_TRUE(dir.entries().empty());
    EXPECT_FALSE(exists("vazc-nowhere"));
  }
  make("vazc-busy", "busybox:latest sh -c " + shell_quote(kServe));
  make("vazc-taken", "busybox:latest true");
  {
    SCOPED_TRACE("start of a running container");
    DockerError error{7, "untouched"};
    Container::start("vazc-busy", error);
    // The second start proves something only if the first one worked, hence an assertion.
    ASSERT_EQ(7, error.code) << error.message;
    Container::start("vazc-busy", error);
    // HTTP 304, "not modified": the container already runs. Such a reply has no body, so the
    // message is empty.
    EXPECT_EQ(304, error.code);
    EXPECT_EQ("", error.message);
    EXPECT_EQ("running", state_of("vazc-busy"));
  }
  {
    SCOPED_TRACE("rename to a taken name");
    DockerError error;
    Container::rename("vazc-busy", "vazc-taken", error);
    EXPECT_EQ(409, error.code);
    EXPECT_NE(std::string::npos, error.message.find("already in use")) << error.message;
    // The refused rename left the old name in force, still pointing to the same container.
    EXPECT_EQ(inspect("vazc-busy", "{{.Id}}"), Container::name2id("vazc-busy"));
  }
  {
    SCOPED_TRACE("inspect of an unknown container");
    DockerError error;
    // A failed inspection gives a null JSON value, and the reason is found only in the error
    // record.
    EXPECT_TRUE(Container::inspect("vazc-nowhere", error).isNull());
    EXPECT_EQ(404, error.code);
    EXPECT_NE(std::string::npos,
              error.message.find(vaztest::engine_answer_in_json("no_such_container_text", "vazc-nowhere")))
        << error.message;
  }
}

TEST_F(ContainerEngine, ListNamesAndIds) {
  // Created from 12 down to 00, so that the order of creation cannot pass for the order of names.
  // The zero matters as well: "02" sorts before "10", but "2" would come after it.
  for (int i = 12; i >= 0; --i) {
    make("vazc-list-" + std::string(i < 10 ? "0" : "") + std::to_string(i), "busybox:latest true");
  }
  DockerError error{7, "untouched"};
  const std::vector<std::string> names = Container::list(error);
  const std::vector<std::string> ids = Container::list(error, true);
  EXPECT_EQ(7, error.code) << error.message;
  // The whole list is compared, so containers made or removed by something else between the two
  // calls would break this check.
  EXPECT_EQ(lines_sorted(docker.docker_ok("ps -a --format '{{.Names}}'")), names);
  EXPECT_EQ(lines_sorted(docker.docker_ok("ps -a --no-trunc --format '{{.ID}}'")), ids);
  std::vector<std::string> ours;
  for (const std::string& name : names) {
    // "vazc-list-" is 10 characters long; names outside this test are left out here.
    if (name.compare(0, 10, "vazc-list-") == 0) ours.push_back(name);
  }
  std::vector<std::string> expected;
  for (int i = 0; i <= 12; ++i) {
    expected.push_back("vazc-list-" + std::string(i < 10 ? "0" : "") + std::to_string(i));
  }
  EXPECT_EQ(expected, ours);

  const std::string id = inspect("vazc-list-07", "{{.Id}}");
  EXPECT_EQ(id, Container::name2id("vazc-list-07"));
  EXPECT_EQ("vazc-list-07", Container::id2name(id));
  EXPECT_EQ("vazc-list-07", Container::id2name(id.substr(0, 12)));  // the engine takes a prefix
  // An id or name the engine does not know gives an empty string.
  EXPECT_EQ("", Container::id2name("0000000000000000"));
  EXPECT_EQ("", Container::name2id("vazc-nowhere"));
}

// The list reply names a linked container under its own name and under
// each alias a link gave it ("/app/db"); a network alias is no name of the
// list at all. The list holds each container once, by its own name.
TEST_F(ContainerEngine, ListNamesLeaveLinkAndNetworkAliasesOut) {
  make("vazc-ln-db", "busybox:latest true");
  // Legacy links: Docker makes them (without a bridge too), Podman refuses.
  const bool links = vaztest::engine_status("links_status") == 201;
  // Registered although the engine may refuse the link: only the next check tells whether the
  // container exists.
  made.insert("vazc-ln-app");
  const vaztest::CommandResult linked =
      docker.docker("create --name vazc-ln-app --link vazc-ln-db:db busybox:latest true");
  EXPECT_EQ(links, linked.status == 0) << linked.err;
  networks.insert("vazc-ln-net");
  docker.docker_ok("network create vazc-ln-net");
  make("vazc-ln-net1", "--network vazc-ln-net --network-alias vazc-ln-svc busybox:latest true");
  // Makes sure the alias really is set; otherwise its absence from the list below would prove
  // nothing.
  EXPECT_NE(std::string::npos, inspect("vazc-ln-net1", "{{json .NetworkSettings.Networks}}").find("\"vazc-ln-svc\""));

  // What the engine's list holds, every name of each entry.
  const std::vector<std::string> all_names = lines_sorted(docker.docker_ok("ps -a --no-trunc --format '{{.Names}}'"));
  // Counts whole lines, each holding all names of one container joined by commas, so a name inside
  // a longer line does not match.
  const auto listed_as = [&all_names](const std::string& names) {
    return std::count(all_names.begin(), all_names.end(), names);
  };
  if (links) {
    // The engine may put either name first. The sum of 1 accepts both orders but not two entries
    // for one container.
    EXPECT_EQ(1, listed_as("vazc-ln-app/db,vazc-ln-db") + listed_as("vazc-ln-db,vazc-ln-app/db"));
  }
  EXPECT_EQ(1, listed_as("vazc-ln-net1"));

  DockerError error{7, "untouched"};
  const std::vector<std::string> names = Container::list(error);
  EXPECT_EQ(7, error.code) << error.message;
  EXPECT_EQ(lines_sorted(docker.docker_ok("ps -a --format '{{.Names}}'")), names);
  EXPECT_EQ(1, std::count(names.begin(), names.end(), "vazc-ln-db"));
  EXPECT_EQ(links ? 1 : 0, std::count(names.begin(), names.end(), "vazc-ln-app"));
  EXPECT_EQ(1, std::count(names.begin(), names.end(), "vazc-ln-net1"));
  for (const std::string& name : names) {
    // A link alias is listed as "vazc-ln-app/db", so a slash would mean that an alias was taken
    // for a container's own name.
    EXPECT_EQ(std::string::npos, name.find('/')) << name;
    EXPECT_NE("db", name);
    EXPECT_NE("vazc-ln-svc", name);
  }
  // One id for each name: a container counted under two names would make the lists differ in
  // length.
  EXPECT_EQ(names.size(), Container::list(error, true).size());
}

}  // namespace
