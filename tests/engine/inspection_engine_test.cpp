// The typed inspection record against the real engine: for containers with
// every member it reads set (binds, published ports, a health check,
// networks with aliases, a restart policy, limits), it says what the
// engine's whole inspection document says, member by member.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "support/engine_test.h"
#include "support/real_engine.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/network.h"
#include "vazivedereziv/timestamps.h"

namespace {

using vaztest::kServe;
using vaztest::shell_quote;
using Record = ContainerInspection;

// Null and a missing member both come out as an empty list, so a container without a Cmd or
// Aliases matches a record whose vector is empty. The order of the array is kept, and the
// comparisons below depend on it.
std::vector<std::string> strings_of(const Json::Value& array) {
  std::vector<std::string> strings;
  if (!array.isArray()) return strings;
  for (const Json::Value& item : array) strings.push_back(item.asString());
  return strings;
}

// Reading an absent key of a const Json::Value gives null, which becomes empty text here. That
// lets members an engine may leave out be compared with the record's empty string.
std::string text_of(const Json::Value& value) { return value.isString() ? value.asString() : std::string(); }

// An absent member counts as 0, and so does a number that does not fit int64_t.
int64_t number_of(const Json::Value& value) { return value.isInt64() ? value.asInt64() : 0; }

// Every member of record against the document the engine gave for it.
void expect_record_says_what_the_document_says(const Record& record, const Json::Value& document) {
  EXPECT_EQ(document["Id"].asString(), record.id);
  // The engine puts a slash before the name and the record holds it without: "/vazi-full" in the
  // document is "vazi-full" in the record.
  EXPECT_EQ(document["Name"].asString(), "/" + record.name);
  EXPECT_EQ(document["Image"].asString(), record.image_id);
  EXPECT_EQ(document["Config"]["Image"].asString(), record.image);
  // The engine's text is parsed before it is compared, so the two sides are compared as times and
  // not by how their digits are written.
  EXPECT_EQ(time_from_go(document["Created"].asString()), record.created);

  const Json::Value& state = document["State"];
  EXPECT_EQ(state["Status"].asString(), record.state.status);
  EXPECT_EQ(state["Running"].asBool(), record.state.running);
  EXPECT_EQ(state["Paused"].asBool(), record.state.paused);
  EXPECT_EQ(state["Restarting"].asBool(), record.state.restarting);
  EXPECT_EQ(state["OOMKilled"].asBool(), record.state.oom_killed);
  EXPECT_EQ(state["Dead"].asBool(), record.state.dead);
  EXPECT_EQ(state["Pid"].asInt64(), record.state.pid);
  EXPECT_EQ(state["ExitCode"].asInt64(), record.state.exit_code);
  EXPECT_EQ(state["Error"].asString(), record.state.error);
  EXPECT_EQ(time_from_go(state["StartedAt"].asString()), record.state.started_at);
  EXPECT_EQ(time_from_go(state["FinishedAt"].asString()), record.state.finished_at);
  // A container without a health check may have no Health member. The lookups below then read from
  // null and yield "" and 0, which the record must hold as well.
  const Json::Value& health = state["Health"];
  EXPECT_EQ(text_of(health["Status"]), record.state.health.status);
  EXPECT_EQ(number_of(health["FailingStreak"]), record.state.health.failing_streak);
  const Json::Value& checks = health["Log"];
  // The record holds one output and one exit code, compared here with the last entry of the log.
  // The size test also keeps size() - 1 from wrapping round, as the size is unsigned.
  if (checks.isArray() && checks.size() > 0) {
    const Json::Value& last = checks[checks.size() - 1];
    EXPECT_EQ(last["Output"].asString(), record.state.health.output);
    EXPECT_EQ(last["ExitCode"].asInt64(), record.state.health.exit_code);
  }

  const Json::Value& config = document["Config"];
  EXPECT_EQ(strings_of(config["Cmd"]), record.config.cmd);
  EXPECT_EQ(strings_of(config["Entrypoint"]), record.config.entrypoint);
  EXPECT_EQ(strings_of(config["Env"]), record.config.env);
  // The sizes are compared because the loop below goes over the record's labels alone and would
  // not notice a label that the record has lost.
  EXPECT_EQ(config["Labels"].size(), record.config.labels.size());
  for (const auto& label : record.config.labels) EXPECT_EQ(config["Labels"][label.first].asString(), label.second);
  EXPECT_EQ(config["WorkingDir"].asString(), record.config.working_dir);
  EXPECT_EQ(config["User"].asString(), record.config.user);

  const Json::Value& host = document["HostConfig"];
  EXPECT_EQ(strings_of(host["Binds"]), record.host_config.binds);
  const Json::Value& ports = host["PortBindings"];
  // Without published ports the member may be null instead of an empty object, and both count as
  // 0.
  EXPECT_EQ(ports.isObject() ? ports.size() : 0u, record.host_config.port_bindings.size());
  for (const auto& port : record.host_config.port_bindings) {
    const Json::Value& addresses = ports[port.first];
    // The key is the container's port with its protocol, such as "80/tcp". A failed ASSERT leaves
    // only this function, so the rest of the record goes uncompared while the calling test runs
    // on.
    ASSERT_EQ(addresses.isArray() ? addresses.size() : 0u, port.second.size()) << port.first;
    for (Json::ArrayIndex i = 0; i < port.second.size(); ++i) {
      EXPECT_EQ(addresses[i]["HostIp"].asString(), port.second[i].host_ip);
      EXPECT_EQ(addresses[i]["HostPort"].asString(), port.second[i].host_port);
    }
  }
  EXPECT_EQ(host["RestartPolicy"]["Name"].asString(), record.host_config.restart_policy);
  EXPECT_EQ(host["RestartPolicy"]["MaximumRetryCount"].asInt64(), record.host_config.restart_maximum_retry_count);
  EXPECT_EQ(host["Memory"].asInt64(), record.host_config.memory);
  EXPECT_EQ(host["CpuShares"].asInt64(), record.host_config.cpu_shares);
  EXPECT_EQ(host["NetworkMode"].asString(), record.host_config.network_mode);
  EXPECT_EQ(host["Privileged"].asBool(), record.host_config.privileged);

  // The engine lists mounts in no fixed order (one inspection to the
  // next): each is matched by its destination.
  const Json::Value& mounts = document["Mounts"];
  ASSERT_EQ(mounts.size(), record.mounts.size());
  for (const Record::Mount& mount : record.mounts) {
    SCOPED_TRACE(mount.destination);
    // This stays null when no entry has the destination, and the isObject check below then fails
    // under the trace that names the mount.
    Json::Value found;
    for (const Json::Value& entry : mounts) {
      if (entry["Destination"].asString() == mount.destination) found = entry;
    }
    ASSERT_TRUE(found.isObject());
    // Which members an entry has depends on the kind of mount: a bind of a host folder need not
    // have a Name or Driver. text_of reads those as empty.
    EXPECT_EQ(text_of(found["Type"]), mount.type);
    EXPECT_EQ(text_of(found["Name"]), mount.name);
    EXPECT_EQ(text_of(found["Source"]), mount.source);
    EXPECT_EQ(text_of(found["Driver"]), mount.driver);
    EXPECT_EQ(text_of(found["Mode"]), mount.mode);
    EXPECT_EQ(found["RW"].asBool(), mount.rw);
    EXPECT_EQ(text_of(found["Propagation"]), mount.propagation);
  }

  const Json::Value& networks = document["NetworkSettings"]["Networks"];
  EXPECT_EQ(networks.isObject() ? networks.size() : 0u, record.networks.size());
  for (const auto& attachment : record.networks) {
    SCOPED_TRACE(attachment.first);
    const Json::Value& network = networks[attachment.first];
    // A network that the record lists and the document does not would read as null. Stopping here
    // gives one clear failure in place of a row of mismatches against empty values.
    ASSERT_TRUE(network.isObject());
    EXPECT_EQ(network["NetworkID"].asString(), attachment.second.network_id);
    EXPECT_EQ(network["EndpointID"].asString(), attachment.second.endpoint_id);
    EXPECT_EQ(network["Gateway"].asString(), attachment.second.gateway);
    EXPECT_EQ(network["IPAddress"].asString(), attachment.second.ip_address);
    EXPECT_EQ(network["IPPrefixLen"].asInt64(), attachment.second.ip_prefix_len);
    EXPECT_EQ(network["GlobalIPv6Address"].asString(), attachment.second.global_ipv6_address);
    EXPECT_EQ(network["MacAddress"].asString(), attachment.second.mac_address);
    EXPECT_EQ(strings_of(network["Aliases"]), attachment.second.aliases);
  }
}

// Adds the networks and the named volume to what the base fixture cleans up. A test lists its
// networks here by name.
class InspectionEngine : public vaztest::EngineTest {
 protected:
  std::vector<std::string> networks;

  // The base class goes first, because the engine refuses to remove a volume that a container
  // still uses, or a network with running containers on it. The results of the commands are not
  // looked at, so a test that made neither passes too.
  void TearDown() override {
    EngineTest::TearDown();
    for (const std::string& name : networks) docker.docker("network rm " + shell_quote(name));
    docker.docker("volume rm vazi-data");
  }
};

// Creates one container with many settings, attaches a second network, starts it and waits until
// it is healthy. The record is then compared twice: with the whole document, and with the values
// given on the command line.
TEST_F(InspectionEngine, TheRecordSaysWhatTheWholeDocumentSays) {
  // Both names are listed before either network exists, so TearDown removes the first one even if
  // creating the second fails.
  networks.push_back("vazi-front");
  networks.push_back("vazi-back");
  DockerError error;
  for (const std::string& name : networks) {
    Network::CreateOptions options;
    options.name = name;
    ASSERT_FALSE(Network::create(options, error).empty()) << error.code << " " << error.message;
  }
  make("vazi-full",
       "--network vazi-front --network-alias web --network-alias www"
       " -v " + shell_quote(dir.path() + ":/srv:ro") + " -v vazi-data:/data"
       " -p 127.0.0.1:18080:80/tcp -p 18053:53/udp --restart on-failure:3 --memory 64m --cpu-shares 512"
       " -e A=1 -e 'B=two words' --label tier=web --label owner=ops -w /srv -u 1000"
       " --health-cmd 'echo all is well' --health-interval 1s --health-timeout 5s --health-retries 1"
       " --entrypoint /bin/sh busybox:latest -c " + shell_quote(kServe));
  // The second network is attached before the start, so the container runs on both from the
  // beginning. The alias "store" is given for this network alone, while "web" and "www" belong to
  // vazi-front.
  ASSERT_TRUE(Network::connect("vazi-back", "vazi-full", {"store"}, error)) << error.code << " " << error.message;
  docker.docker_ok("start vazi-full");
  vaztest::trigger_health_check("vazi-full");
  boost::optional<Record> record;
  // An inspection that fails leaves the optional empty, so it is tested before its health is read.
  // The last record and error stay in the outer variables for the message.
  ASSERT_TRUE(vaztest::wait_until([&] {
    record = Container::inspect_record("vazi-full", error);
    return record && record->state.health.status == "healthy";
  })) << error.code << " " << error.message;
  // Whatever the engine changed between the two, inspect once more after.
  record = Container::inspect_record("vazi-full", error);
  ASSERT_TRUE(record) << error.code << " " << error.message;
  // This is a second request, and the health check may run again between the two. That does no
  // harm to the comparison, since each run echoes the same text and ends with the same exit code.
  const Json::Value document = Container::inspect("vazi-full", error);
  ASSERT_TRUE(document.isObject()) << error.code << " " << error.message;
  {
    SCOPED_TRACE("running, healthy, on two networks");
    expect_record_says_what_the_document_says(*record, document);
  }
  // The settings made above, as the engine holds them.
  EXPECT_TRUE(record->state.running);
  // The comparison above would also hold if a setting were empty on both sides. These fixed values
  // show that the settings really reached the engine and the record.
  EXPECT_EQ("on-failure", record->host_config.restart_policy);
  EXPECT_EQ(3, record->host_config.restart_maximum_retry_count);
  // The option 64m means 64 * 2^20 = 67108864 bytes.
  EXPECT_EQ(64 << 20, record->host_config.memory);
  EXPECT_EQ(512, record->host_config.cpu_shares);
  EXPECT_EQ("1000", record->config.user);
  EXPECT_EQ("/srv", record->config.working_dir);
  // The option replaces the entrypoint with one element; the "-c" and the script after the image
  // name belong to cmd.
  EXPECT_EQ(std::vector<std::string>{"/bin/sh"}, record->config.entrypoint);
  EXPECT_EQ("web", record->config.labels.at("tier"));
  EXPECT_EQ("18080", record->host_config.port_bindings.at("80/tcp").at(0).host_port);
  EXPECT_EQ("127.0.0.1", record->host_config.port_bindings.at("80/tcp").at(0).host_ip);
  // One is the bind of the test folder to /srv, the other the volume vazi-data at /data.
  EXPECT_EQ(2u, record->mounts.size());
  ASSERT_EQ(1u, record->networks.count("vazi-front"));
  ASSERT_EQ(1u, record->networks.count("vazi-back"));
  const std::vector<std::string>& aliases = record->networks.at("vazi-front").aliases;
  // The alias is searched for, not compared with a whole list, because an engine may add aliases
  // of its own.
  EXPECT_NE(std::find(aliases.begin(), aliases.end(), "www"), aliases.end());
  const std::vector<std::string>& back = record->networks.at("vazi-back").aliases;
  EXPECT_NE(std::find(back.begin(), back.end(), "store"), back.end());
  EXPECT_EQ("healthy", record->state.health.status);
  // A round trip through JSON: a member that to_json writes and from_json loses or changes would
  // make the two texts differ.
  EXPECT_EQ(record->to_json(), Record::from_json(record->to_json()).to_json());
}

// Covers the other end: a container that was never started, has no health check and publishes no
// ports, and then a name the engine does not know.
TEST_F(InspectionEngine, ACreatedContainerAndOneNotKnown) {
  make("vazi-created", "--privileged --restart always busybox:latest true");
  DockerError error;
  const boost::optional<Record> record = Container::inspect_record("vazi-created", error);
  ASSERT_TRUE(record) << error.code << " " << error.message;
  const Json::Value document = Container::inspect("vazi-created", error);
  expect_record_says_what_the_document_says(*record, document);
  EXPECT_EQ("created", record->state.status);
  EXPECT_FALSE(record->state.running);
  // For a container that never ran, Docker gives Go's zero time, 0001-01-01T00:00:00Z, as
  // StartedAt. The record must hold that as no time at all, not as a date in year 1.
  EXPECT_TRUE(record->state.started_at.is_not_a_date_time());
  EXPECT_TRUE(record->host_config.privileged);
  EXPECT_EQ("always", record->host_config.restart_policy);
  EXPECT_EQ("", record->state.health.status);

  // A fresh error, so that the code and message checked below can come from this call alone.
  DockerError gone;
  EXPECT_FALSE(Container::inspect_record("vazi-never-made", gone));
  EXPECT_EQ(404, gone.code);
  EXPECT_FALSE(gone.message.empty());
}

}  // namespace
