// Networks of the throwaway engine: made, listed, inspected, removed; two
// containers attached to one, reaching each other by name and by alias;
// detached; a network in use refused removal with the engine's text; and
// pruning that removes exactly the unused networks it matches.

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/engine_differences.h"
#include "support/engine_test.h"
#include "support/real_engine.h"
#include "vazivedereziv/network.h"

namespace {

using vaztest::kServe;
using vaztest::shell_quote;

class NetworkEngine : public vaztest::EngineTest {
 protected:
  std::set<std::string> networks;

  void TearDown() override {
    // Containers first: a network in use cannot go.
    EngineTest::TearDown();
    for (const std::string& name : networks) docker.docker("network rm " + shell_quote(name));
  }

  // Makes a network with the library; its id.
  std::string make_network(Network::CreateOptions options) {
    networks.insert(options.name);
    DockerError error;
    const std::string id = Network::create(options, error);
    EXPECT_FALSE(id.empty()) << options.name << ": " << error.code << " " << error.message;
    return id;
  }

  std::string make_network(const std::string& name) {
    Network::CreateOptions options;
    options.name = name;
    return make_network(options);
  }

  bool exists(const std::string& network) const {
    return docker.docker("network inspect " + shell_quote(network)).status == 0;
  }

  // The names of the containers the engine reports attached to network.
  std::vector<std::string> attached(const std::string& network) const {
    const boost::shared_ptr<Network> record = Network::load(network);
    std::vector<std::string> names;
    if (!record) return names;
    for (const Network::Endpoint& endpoint : record->containers) names.push_back(endpoint.name);
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(NetworkEngine, ANetworkIsMadeListedInspectedAndRemoved) {
  Network::CreateOptions options;
  options.name = "vazn-made";
  options.internal = true;
  options.attachable = true;
  options.labels["vaztest"] = "made";
  const std::string id = make_network(options);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(docker.docker_ok("network inspect -f '{{.Id}}' vazn-made"), id);

  DockerError error;
  const std::vector<Network> listed = Network::list({{"label", {"vaztest=made"}}}, error);
  ASSERT_EQ(listed.size(), 1u) << error.code << " " << error.message;
  EXPECT_EQ(listed[0].name, "vazn-made");
  EXPECT_EQ(listed[0].id, id);
  // Without a filter, the engine's own networks are there too.
  const std::vector<Network> all = Network::list();
  const std::string own = vaztest::engine_answer("engine_network");
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const Network& n) { return n.name == own; })) << own;

  const boost::shared_ptr<Network> network = Network::load("vazn-made", error);
  ASSERT_TRUE(network) << error.code << " " << error.message;
  EXPECT_EQ(network->id, id);
  EXPECT_EQ(network->driver, "bridge");
  EXPECT_EQ(network->scope, "local");
  EXPECT_TRUE(network->internal);
  EXPECT_EQ(network->attachable, vaztest::engine_does("network_attachable_kept"));
  EXPECT_EQ(network->labels.at("vaztest"), "made");
  EXPECT_FALSE(network->created.is_special());
  EXPECT_TRUE(network->containers.empty());

  EXPECT_TRUE(Network::remove(id, error)) << error.code << " " << error.message;
  EXPECT_FALSE(exists("vazn-made"));
  DockerError gone;
  EXPECT_FALSE(Network::load("vazn-made", gone));
  EXPECT_EQ(gone.code, 404);
  EXPECT_FALSE(Network::remove("vazn-made", gone));
  EXPECT_EQ(gone.code, 404);
}

TEST_F(NetworkEngine, ASubnetAndItsGatewayAreKept) {
  // A range of its own: several engines of this machine share its routes.
  std::random_device random;
  const std::string prefix =
      "10." + std::to_string(100 + random() % 100) + "." + std::to_string(random() % 250) + ".";
  Network::CreateOptions options;
  options.name = "vazn-subnet";
  options.subnets.push_back({prefix + "0/24", prefix + "1"});
  ASSERT_FALSE(make_network(options).empty());
  const boost::shared_ptr<Network> network = Network::load("vazn-subnet");
  ASSERT_TRUE(network);
  ASSERT_EQ(network->subnets.size(), 1u);
  EXPECT_EQ(network->subnets[0].subnet, prefix + "0/24");
  EXPECT_EQ(network->subnets[0].gateway, prefix + "1");
}

TEST_F(NetworkEngine, ANameInUseIsRefused) {
  ASSERT_FALSE(make_network("vazn-twice").empty());
  Network::CreateOptions again;
  again.name = "vazn-twice";
  DockerError error;
  EXPECT_TRUE(Network::create(again, error).empty());
  EXPECT_EQ(error.code, vaztest::engine_status("network_name_taken_status"));
  EXPECT_NE(error.message.find(vaztest::engine_answer("network_name_taken_text", "vazn-twice")), std::string::npos)
      << error.message;
  EXPECT_EQ(Network::list({{"name", {"vazn-twice"}}}).size(), 1u);
}

TEST_F(NetworkEngine, TwoContainersOnANetworkReachEachOtherAndPartAgain) {
  ASSERT_FALSE(make_network("vazn-app").empty());
  // Each starts on a network of its own: a container left on the engine's
  // default network gets no network device here (the engine runs with
  // bridge none), not even for the networks it is connected to later.
  ASSERT_FALSE(make_network("vazn-home").empty());
  make("vazn-db", "--network vazn-home busybox:latest sh -c " + shell_quote(kServe));
  make("vazn-web", "--network vazn-home busybox:latest sh -c " + shell_quote(kServe));
  DockerError error;
  ASSERT_TRUE(Network::connect("vazn-app", "vazn-db", {"database", "sql"}, error))
      << error.code << " " << error.message;
  ASSERT_TRUE(Network::connect("vazn-app", "vazn-web", {}, error)) << error.code << " " << error.message;
  docker.docker_ok("start vazn-db vazn-web");

  // The engine's records prove the attachment, whatever the network serves.
  EXPECT_EQ(attached("vazn-app"), (std::vector<std::string>{"vazn-db", "vazn-web"}));
  const std::string aliases =
      docker.docker_ok("inspect -f '{{json (index .NetworkSettings.Networks \"vazn-app\").Aliases}}' vazn-db");
  EXPECT_NE(aliases.find("\"database\""), std::string::npos) << aliases;
  EXPECT_NE(aliases.find("\"sql\""), std::string::npos) << aliases;

  // Whether this machine's network carries traffic between them, by the
  // container's name and by its alias.
  std::string address;
  const boost::shared_ptr<Network> app = Network::load("vazn-app");
  ASSERT_TRUE(app);
  for (const Network::Endpoint& endpoint : app->containers) {
    if (endpoint.name == "vazn-db") address = endpoint.ipv4_address.substr(0, endpoint.ipv4_address.find('/'));
  }
  ASSERT_FALSE(address.empty());
  EXPECT_EQ(0, docker.docker("exec vazn-web ping -c 1 -W 5 " + address).status) << address;
  const bool reached_by_name = docker.docker("exec vazn-web ping -c 1 -W 5 vazn-db").status == 0;
  const bool reached_by_alias = docker.docker("exec vazn-web ping -c 1 -W 5 database").status == 0;
  EXPECT_EQ(reached_by_name, vaztest::engine_does("network_reach_by_name"));
  EXPECT_EQ(reached_by_alias, vaztest::engine_does("network_reach_by_alias"));

  // In use: refused, with the engine's text.
  DockerError in_use;
  EXPECT_FALSE(Network::remove("vazn-app", in_use));
  EXPECT_EQ(in_use.code, vaztest::engine_status("network_in_use_status"));
  EXPECT_NE(in_use.message.find(vaztest::engine_answer("network_in_use_text")), std::string::npos)
      << in_use.message;
  EXPECT_TRUE(exists("vazn-app"));

  ASSERT_TRUE(Network::disconnect("vazn-app", "vazn-db", false, error)) << error.code << " " << error.message;
  EXPECT_EQ(attached("vazn-app"), std::vector<std::string>{"vazn-web"});
  EXPECT_NE(docker.docker("exec vazn-web ping -c 1 -W 2 database").status, 0);
  ASSERT_TRUE(Network::disconnect("vazn-app", "vazn-web", true, error)) << error.code << " " << error.message;
  EXPECT_TRUE(attached("vazn-app").empty());
  EXPECT_TRUE(Network::remove("vazn-app", error)) << error.code << " " << error.message;
}

TEST_F(NetworkEngine, PruneRemovesTheUnusedNetworksItMatches) {
  for (const char* name : {"vazn-prune-a", "vazn-prune-b", "vazn-prune-used", "vazn-prune-stopped"}) {
    Network::CreateOptions options;
    options.name = name;
    options.labels["vaztest"] = "prune";
    ASSERT_FALSE(make_network(options).empty());
  }
  Network::CreateOptions other;
  other.name = "vazn-prune-other";
  ASSERT_FALSE(make_network(other).empty());
  make("vazn-prune-user", "--network vazn-prune-used busybox:latest sh -c " + shell_quote(kServe));
  docker.docker_ok("start vazn-prune-user");
  // A container that is not running holds no endpoint on its network.
  make("vazn-prune-idle", "--network vazn-prune-stopped busybox:latest true");

  DockerError error;
  const boost::optional<Network::PruneReport> report = Network::prune({{"label", {"vaztest=prune"}}}, error);
  ASSERT_TRUE(report) << error.code << " " << error.message;
  std::vector<std::string> deleted = report->deleted;
  std::sort(deleted.begin(), deleted.end());
  std::vector<std::string> expected{"vazn-prune-a", "vazn-prune-b"};
  if (!vaztest::engine_does("network_prune_keeps_stopped_users")) expected.push_back("vazn-prune-stopped");
  EXPECT_EQ(deleted, expected);
  EXPECT_EQ(exists("vazn-prune-stopped"), vaztest::engine_does("network_prune_keeps_stopped_users"));
  EXPECT_FALSE(exists("vazn-prune-a"));
  EXPECT_TRUE(exists("vazn-prune-used"));
  EXPECT_TRUE(exists("vazn-prune-other"));
  EXPECT_TRUE(exists(vaztest::engine_answer("engine_network")));

  // Nothing left to prune: an empty report, not a failure.
  const boost::optional<Network::PruneReport> again = Network::prune({{"label", {"vaztest=prune"}}}, error);
  ASSERT_TRUE(again) << error.code << " " << error.message;
  EXPECT_TRUE(again->deleted.empty());
}

}  // namespace
