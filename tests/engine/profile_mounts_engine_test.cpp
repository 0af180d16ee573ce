// Profiles with named volumes, kept host paths and networks against the
// throwaway engine: a container made elsewhere is adopted with all its
// mounts and networks and re-created from its profile the same; a named
// volume carries data from one profile's container to the next; a network
// that does not exist makes no container.

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "support/engine_differences.h"
#include "support/engine_test.h"
#include "support/real_engine.h"
#include "support/scratch.h"
#include "support/share_table.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/network.h"
#include "vazivedereziv/profile.h"
#include "vazivedereziv/volume.h"

namespace {

using vaztest::kServe;
using vaztest::shell_quote;

class ProfileMountsEngine : public vaztest::EngineTest {
 protected:
  std::string folder;        // scratch, below /tmp
  std::string share_folder;  // the share "pmshare": folder/vol/pmshare
  std::string foreign;       // a host folder under no share
  vaztest::ShareTable shares;
  std::set<std::string> networks;
  std::set<std::string> volumes;

  void SetUp() override {
    char folder_template[] = "/tmp/vazpm-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder_template));
    folder = folder_template;
    share_folder = folder + "/vol/pmshare";
    foreign = folder + "/foreign";
    for (const std::string& path : {folder + "/vol", share_folder, share_folder + "/data", foreign}) {
      ASSERT_EQ(0, mkdir(path.c_str(), 0755)) << path;
    }
    shares.add("pmshare", share_folder);
  }

  void TearDown() override {
    EngineTest::TearDown();
    for (const std::string& name : networks) docker.docker("network rm " + shell_quote(name));
    for (const std::string& name : volumes) docker.docker("volume rm -f " + shell_quote(name));
    if (!folder.empty()) vaztest::remove_scratch(folder);
  }

  void make_network(const std::string& name) {
    networks.insert(name);
    Network::CreateOptions options;
    options.name = name;
    DockerError error;
    ASSERT_FALSE(Network::create(options, error).empty()) << error.code << " " << error.message;
  }

  void make_volume(const std::string& name) {
    volumes.insert(name);
    Volume::CreateOptions options;
    options.name = name;
    DockerError error;
    ASSERT_TRUE(Volume::create(options, error)) << error.code << " " << error.message;
  }

  Json::Value inspection(const std::string& name) const {
    Json::Value document;
    const std::string text = docker.docker_ok("inspect " + shell_quote(name));
    EXPECT_TRUE(Json::Reader().parse(text, document) && document.isArray()) << text;
    return document[0];
  }

  // The container's mounts as the engine reports them, one text each,
  // sorted: "TYPE SOURCE-OR-NAME -> DESTINATION rw|ro".
  std::vector<std::string> mounts(const std::string& name) const {
    std::vector<std::string> result;
    const Json::Value document = inspection(name);
    for (const Json::Value& mount : document["Mounts"]) {
      const std::string type = mount["Type"].asString();
      const std::string source = type == "volume" ? mount["Name"].asString() : mount["Source"].asString();
      result.push_back(type + " " + source + " -> " + mount["Destination"].asString() +
                       (mount["RW"].asBool() ? " rw" : " ro"));
    }
    std::sort(result.begin(), result.end());
    return result;
  }

  // The container's networks, each with its aliases (the engine's own, the
  // short id, left out), sorted: "NETWORK ALIAS,ALIAS".
  std::vector<std::string> attachments(const std::string& name) const {
    const Json::Value document = inspection(name);
    const std::string short_id = document["Id"].asString().substr(0, 12);
    std::vector<std::string> result;
    const Json::Value& attached = document["NetworkSettings"]["Networks"];
    for (const std::string& network : attached.getMemberNames()) {
      std::vector<std::string> aliases;
      for (const Json::Value& alias : attached[network]["Aliases"]) {
        if (alias.asString() != short_id && alias.asString() != name) aliases.push_back(alias.asString());
      }
      std::sort(aliases.begin(), aliases.end());
      std::string text = network;
      for (std::size_t i = 0; i < aliases.size(); ++i) text += (i == 0 ? " " : ",") + aliases[i];
      result.push_back(text);
    }
    return result;
  }
};

TEST_F(ProfileMountsEngine, AnAdoptedContainerIsRecreatedWithTheSameMountsAndNetworks) {
  make_network("vazpm-front");
  make_network("vazpm-back");
  make_volume("vazpm-data");
  make("vazpm-app", "--network vazpm-front --network-alias www -v vazpm-data:/data -v " +
                        shell_quote(share_folder + "/data:/share:ro") + " -v " +
                        shell_quote(foreign + ":/foreign") + " busybox:latest sh -c " + shell_quote(kServe));
  docker.docker_ok("network connect --alias api --alias rest vazpm-back vazpm-app");
  const std::vector<std::string> mounts_before = mounts("vazpm-app");
  const std::vector<std::string> networks_before = attachments("vazpm-app");
  ASSERT_EQ(3u, mounts_before.size());
  ASSERT_EQ(2u, networks_before.size());

  DockerError error;
  boost::shared_ptr<Profile> profile = Container::to_profile("vazpm-app", error);
  ASSERT_TRUE(profile) << error.code << " " << error.message;
  std::vector<std::string> bindings;
  for (const VolumeBinding& binding : profile->volume_bindings) {
    bindings.push_back(std::to_string(binding.kind) + " " + binding.host_volume_file + " " + binding.mount_point +
                       " " + binding.type);
  }
  std::sort(bindings.begin(), bindings.end());
  const std::string rw = vaztest::engine_answer("bind_mode_read_back");
  EXPECT_EQ(bindings, (std::vector<std::string>{"0 /pmshare/data /share " + vaztest::engine_answer("bind_ro_mode_read_back"),
                                                "1 vazpm-data /data " + vaztest::engine_answer("volume_mode_read_back"),
                                                "2 " + foreign + " /foreign " + rw}));
  // The network the container was created with comes first where the
  // engine says which one that was; otherwise they come in name order.
  ASSERT_EQ(2u, profile->networks.size());
  const bool mode_named = vaztest::engine_does("network_mode_names_network");
  const NetworkAttachment& front = profile->networks[mode_named ? 0 : 1];
  const NetworkAttachment& back = profile->networks[mode_named ? 1 : 0];
  EXPECT_EQ("vazpm-front", front.name);
  EXPECT_EQ(std::vector<std::string>{"www"}, front.aliases);
  EXPECT_EQ("vazpm-back", back.name);
  std::vector<std::string> back_aliases = back.aliases;
  std::sort(back_aliases.begin(), back_aliases.end());
  EXPECT_EQ((std::vector<std::string>{"api", "rest"}), back_aliases);
  // The stored file has them in its own forms.
  const std::string stored = dir.read("vazpm-app");
  EXPECT_NE(std::string::npos, stored.find("\"volume\" : \"vazpm-data\"")) << stored;
  EXPECT_NE(std::string::npos, stored.find("\"host\" : \"" + foreign + "\"")) << stored;
  EXPECT_NE(std::string::npos, stored.find("\"host_volume_file\" : \"/pmshare/data\"")) << stored;
  EXPECT_NE(std::string::npos, stored.find("\"networks\"")) << stored;

  // Re-created from the stored profile, as an update would.
  profile.reset();  // its write lock
  docker.docker_ok("rm -f vazpm-app");
  const boost::shared_ptr<Profile> reread = Profile::load("vazpm-app", false);
  ASSERT_TRUE(reread);
  // Adoption takes no command from the engine; this one keeps running.
  reread->cmd = "sleep 600";
  const boost::shared_ptr<Container> created = Container::create(*reread, error);
  ASSERT_TRUE(created) << error.code << " " << error.message;
  EXPECT_EQ(mounts_before, mounts("vazpm-app"));
  EXPECT_EQ(networks_before, attachments("vazpm-app"));
  if (mode_named) {
    EXPECT_EQ("vazpm-front", inspection("vazpm-app")["HostConfig"]["NetworkMode"].asString());
  }

  // And it runs with them: the volume, the share folder and the foreign
  // folder are all there.
  docker.docker_ok("start vazpm-app");
  docker.docker_ok("exec vazpm-app sh -c 'echo v > /data/v && test -d /share && ! touch /share/x 2>/dev/null "
                   "&& echo f > /foreign/f'");
  struct stat status;
  EXPECT_EQ(0, stat((foreign + "/f").c_str(), &status));
}

TEST_F(ProfileMountsEngine, ANamedVolumeCarriesDataFromOneProfilesContainerToTheNext) {
  make_volume("vazpm-carry");
  VolumeBinding binding;
  binding.kind = VolumeBinding::volume;
  binding.host_volume_file = "vazpm-carry";
  binding.mount_point = "/data";
  binding.type = "rw";
  Profile writer;
  writer.name = "vazpm-writer";
  writer.image = "busybox:latest";
  writer.cmd = "sh -c 'echo carried > /data/note'";
  writer.volume_bindings = {binding};
  Profile reader = writer;
  reader.name = "vazpm-reader";
  reader.cmd = "cat /data/note";
  binding.type = "ro";
  reader.volume_bindings = {binding};

  made.insert("vazpm-writer");
  made.insert("vazpm-reader");
  DockerError error;
  ASSERT_TRUE(Container::create(writer, error)) << error.code << " " << error.message;
  docker.docker_ok("start -a vazpm-writer");
  ASSERT_TRUE(Container::create(reader, error)) << error.code << " " << error.message;
  EXPECT_EQ("carried", docker.docker_ok("start -a vazpm-reader"));
  EXPECT_EQ(std::vector<std::string>{"volume vazpm-carry -> /data ro"}, mounts("vazpm-reader"));
}

// Docker itself takes a network that does not exist until the container
// starts; the library asks first and makes nothing.
TEST_F(ProfileMountsEngine, AMissingNetworkMakesNoContainer) {
  make_network("vazpm-only");
  Profile profile;
  profile.name = "vazpm-refused";
  profile.image = "busybox:latest";
  NetworkAttachment first;
  first.name = "vazpm-only";
  NetworkAttachment missing;
  missing.name = "vazpm-missing";
  profile.networks = {first, missing};
  made.insert("vazpm-refused");
  DockerError error;
  EXPECT_FALSE(Container::create(profile, error));
  EXPECT_EQ(404, error.code);
  EXPECT_NE(std::string::npos, error.message.find("vazpm-missing")) << error.message;
  EXPECT_NE(0, docker.docker("inspect vazpm-refused").status);
  EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
