// Adoption against the throwaway Docker Engine: a container named by its
// id, its short id or an id prefix is tied to the profile of its name, and
// an existing profile is never replaced by one rebuilt from the engine.

#include <gtest/gtest.h>
#include <json/writer.h>

#include <set>
#include <string>
#include <vector>

#include "support/profile_dir.h"
#include "support/engine_test.h"
#include "support/free_port.h"
#include "support/real_engine.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/profile.h"

namespace {

using vaztest::shell_quote;

using vaztest::kServe;

class AdoptionEngine : public vaztest::EngineTest {
 protected:
  // Asks the docker command, not the library, so a fault in the library cannot confirm itself. The
  // answer is the text "true" or "false", never a bool.
  std::string state(const std::string& name) const {
    return docker.docker_ok("inspect -f '{{.State.Running}}' " + shell_quote(name));
  }
};

// The administrator's profile of a container, with every setting that an
// adoption from the engine would lose.
Profile administrators_profile(const std::string& name, const std::string& id) {
  Profile profile;
  profile.name = name;
  profile.id = id;
  profile.image = "busybox:latest";
  profile.cmd = "sh -c 'sleep 300'";
  profile.cpu_priority = 7;
  // 67108864, a number the tests look for again; none of the containers made here is given a
  // memory limit.
  profile.memory_limit = 64 * 1024 * 1024;
  profile.enabled = true;
  profile.shortcut = ShortCut();
  profile.shortcut->web_page_url = std::string("http://nas:8080/");
  VolumeBinding volume;
  volume.host_volume_file = "/share1/data";
  volume.mount_point = "/data";
  volume.type = "rw";
  profile.volume_bindings.push_back(volume);
  return profile;
}

TEST_F(AdoptionEngine, CommandsByIdUseTheProfileOfTheContainersName) {
  const std::string id = make("vaza-byid", "busybox:latest sh -c " + shell_quote(kServe));
  // The exact text is kept because the checks below compare the whole file: even a rewrite with
  // equal settings but other spacing would fail them.
  const std::string text = Json::StyledWriter().write(administrators_profile("vaza-byid", id).to_json());
  dir.write("vaza-byid", text);

  struct Case {
    const char* what;
    std::string name;
    void (*command)(const std::string&, boost::optional<DockerError&>);
    const char* running;
  };
  // The order matters: start gives kill a running container, and restart must bring the killed one
  // back. The five-digit prefix works only while no other container on the engine has an id that
  // begins the same way.
  const std::vector<Case> cases = {
      {"full id", id, [](const std::string& n, boost::optional<DockerError&> e) { Container::start(n, e); },
       "true"},
      {"12-digit id", id.substr(0, 12),
       [](const std::string& n, boost::optional<DockerError&> e) { Container::kill(n, e); }, "false"},
      {"id prefix", id.substr(0, 5),
       [](const std::string& n, boost::optional<DockerError&> e) { Container::restart(n, e); }, "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A successful call must leave the record alone, so it begins with a code that no success
    // would write; finding 7 afterwards means that nothing was reported.
    DockerError error{7, "untouched"};
    c.command(c.name, error);
    EXPECT_EQ(7, error.code) << error.message;
    EXPECT_EQ(c.running, state("vaza-byid"));
    EXPECT_EQ(text, dir.read("vaza-byid"));
    // A single entry shows that the id given to the command did not become the name of a second
    // profile file.
    EXPECT_EQ(std::vector<std::string>{"vaza-byid.config"}, dir.entries());

    // Looked up by the same id form as the command. The container itself runs kServe, so "sleep
    // 300" can only come from the administrator's file.
    const boost::shared_ptr<Profile> profile = Container::to_profile(c.name, error);
    ASSERT_TRUE(profile);
    EXPECT_EQ("sh -c 'sleep 300'", profile->cmd);
    EXPECT_EQ(7, profile->cpu_priority);
    EXPECT_TRUE(profile->locked_file);
  }
}

TEST_F(AdoptionEngine, AdoptionByIdStoresOneProfileFromOneInspection) {
  const uint16_t host_port = vaztest::free_port();
  const std::string id = make("vaza-new", "-e MODE=prod -p " + std::to_string(host_port) +
                                              ":80 busybox:latest sh -c " + shell_quote(kServe));
  DockerError error{7, "untouched"};
  // Only twelve digits go in, yet the stored profile must hold the full id and the container's
  // name, both of which have to come from the engine.
  Container::start(id.substr(0, 12), error);
  EXPECT_EQ(7, error.code) << error.message;
  EXPECT_EQ("true", state("vaza-new"));
  ASSERT_EQ(std::vector<std::string>{"vaza-new.config"}, dir.entries());
  const boost::shared_ptr<Profile> adopted = Profile::load("vaza-new", false);
  ASSERT_TRUE(adopted);
  EXPECT_EQ(id, adopted->id);
  EXPECT_EQ("vaza-new", adopted->name);
  EXPECT_EQ("prod", adopted->env_variables["MODE"]);
  // An assertion, since the next line reads element 0 and an empty list would make that undefined.
  ASSERT_EQ(1u, adopted->port_bindings.size());
  EXPECT_EQ(host_port, adopted->port_bindings[0].host_port);

  // Profile::create of a container whose profile exists gives that profile.
  const std::string text = dir.read("vaza-new");
  const boost::shared_ptr<Container> record = Container::load("vaza-new");
  ASSERT_TRUE(record);
  const boost::shared_ptr<Profile> again = Profile::create(*record);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->locked_file);
  EXPECT_EQ(text, dir.read("vaza-new"));
}

TEST_F(AdoptionEngine, CreateKeepsAnAdministratorsProfile) {
  // The container has neither a memory limit nor a volume, so a profile rebuilt from the engine
  // could not show the values checked below.
  const std::string id = make("vaza-keep", "busybox:latest true");
  const std::string text = Json::StyledWriter().write(administrators_profile("vaza-keep", id).to_json());
  dir.write("vaza-keep", text);
  const boost::shared_ptr<Container> record = Container::load(id);
  ASSERT_TRUE(record);
  const boost::shared_ptr<Profile> profile = Profile::create(*record);
  ASSERT_TRUE(profile);
  EXPECT_EQ(64 * 1024 * 1024, profile->memory_limit);
  EXPECT_EQ(1u, profile->volume_bindings.size());
  // The profile gives up its locked_file first, so the text compared is what remains on disk after
  // the release.
  profile->locked_file.reset();
  EXPECT_EQ(text, dir.read("vaza-keep"));
}

}  // namespace
