// Keeping containers running against the real engine: restart policies
// across an engine restart and a failing command, live updates of the
// limits (checked in the engine's inspection and the container's cgroup),
// pause, and health checks.

#include <gtest/gtest.h>
#include <json/reader.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/engine_differences.h"
#include "support/engine_test.h"
#include "support/real_engine.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/profile.h"

namespace {

using vaztest::kServe;
using vaztest::shell_quote;
using vaztest::wait_until;

constexpr int64_t kMiB = 1024 * 1024;
// The type is 64 bits wide because 3 * kGiB is 3221225472, more than a signed 32-bit integer
// holds.
constexpr int64_t kGiB = 1024 * kMiB;

// Text that does not parse fails the test and is shown in the message, but the function still
// returns, so the checks that follow may fail as well.
Json::Value parse(const std::string& text) {
  Json::Value value;
  Json::Reader reader;
  EXPECT_TRUE(reader.parse(text, value, false)) << text;
  return value;
}

// Lets the tests look at one container from several sides: the engine's inspection, the limit in
// its cgroup and the profile file on disk. An update has to agree in all of them.
class KeepingEngine : public vaztest::EngineTest {
 protected:
  // The format is a Go template. It is quoted because its braces, spaces and dots must reach the
  // docker command as one argument.
  std::string inspect(const std::string& name, const std::string& format) const {
    return docker.docker_ok("inspect -f " + shell_quote(format) + " " + shell_quote(name));
  }

  // Creates the container of profile (with its id stored in the profile
  // file, as the package does) and starts it unless told otherwise.
  void create(Profile profile, bool start = true) {
    // The name is noted before the create call, so the clean-up knows of the container even if a
    // later step here fails.
    made.insert(profile.name);
    DockerError error;
    const boost::shared_ptr<Container> created = Container::create(profile, error);
    ASSERT_TRUE(created) << error.code << " " << error.message;
    // The profile was passed by value, so the id and the file lock belong to this copy and the
    // caller's profile stays as it was.
    profile.id = created->id;
    ASSERT_TRUE(profile.save());
    // Without the reset this copy would hold the lock until the function returns, and so all
    // through Container::start below.
    profile.locked_file.reset();  // the save keeps the file locked
    if (!start) return;
    Container::start(profile.name, error);
    ASSERT_EQ(0, error.code) << error.message;
  }

  // A profile for a container that keeps running, with the settings under test left for the
  // caller. The single quotes keep kServe one argument of sh -c, so kServe itself must not contain
  // a single quote.
  static Profile serving(const std::string& name) {
    Profile profile;
    profile.name = name;
    profile.image = "busybox:latest";
    profile.cmd = std::string("sh -c '") + kServe + "'";
    return profile;
  }

  // The memory limit the container's cgroup holds (cgroup v1, as on this
  // host and the devices: the container sees its own memory cgroup).
  int64_t cgroup_limit(const std::string& name) const {
    // The file is read with exec, so the container has to be running. std::stoll throws if the
    // output does not begin with a number, which fails the test.
    return std::stoll(docker.docker_ok("exec " + shell_quote(name) +
                                       " cat /sys/fs/cgroup/memory/memory.limit_in_bytes"));
  }

  // The file carries the container's name and is read afresh at each call, so it shows what the
  // last update left there.
  Json::Value profile_file(const std::string& name) const { return parse(dir.read(name)); }
};

// The two containers differ only in their restart policy, so a difference after the engine's
// restart comes from the policy.
TEST_F(KeepingEngine, APolicyOfUnlessStoppedComesBackAfterAnEngineRestartAndNoDoesNot) {
  Profile kept = serving("vazk-kept");
  kept.restart_policy = "unless-stopped";
  create(kept);
  create(serving("vazk-left"));
  EXPECT_EQ("unless-stopped", inspect("vazk-kept", "{{.HostConfig.RestartPolicy.Name}}"));

  // Every user of this engine holds the real_engine resource lock (ctest),
  // so the restart disturbs no other test.
  docker.restart_engine();
  // While the engine comes back, a load may give null, which counts as not yet running and is
  // tried again.
  const bool back = wait_until([&] {
    const boost::shared_ptr<Container> record = Container::load("vazk-kept");
    return record && record->status_string() == "running";
  });
  // What becomes of a container without a policy depends on the engine, so the expected status is
  // looked up. It is compared after the wait, when the engine has had time to bring containers
  // back.
  const std::string expected_left = vaztest::engine_answer("policy_no_after_engine_restart");
  EXPECT_TRUE(back) << inspect("vazk-kept", "{{json .State}}");
  const boost::shared_ptr<Container> left = Container::load("vazk-left");
  ASSERT_TRUE(left);
  EXPECT_EQ(expected_left, left->status_string());

  // Adoption reads the policy back from the engine.
  ASSERT_EQ(0, std::remove(dir.file("vazk-kept").c_str()));
  const boost::shared_ptr<Profile> adopted = Container::to_profile("vazk-kept");
  ASSERT_TRUE(adopted);
  EXPECT_EQ("unless-stopped", adopted->restart_policy);
}

// The command ends with 1 each time. Two retries therefore mean three runs in all: the first and
// two restarts.
TEST_F(KeepingEngine, OnFailureWithTwoRetriesStopsAfterTwoRestarts) {
  Profile failing;
  failing.name = "vazk-failing";
  failing.image = "busybox:latest";
  failing.cmd = "sh -c 'exit 1'";
  failing.restart_policy = "on-failure:2";
  create(failing);
  // The profile's single text "on-failure:2" reaches the engine as two members, the name and the
  // count.
  EXPECT_EQ("on-failure 2",
            inspect("vazk-failing", "{{.HostConfig.RestartPolicy.Name}} {{.HostConfig.RestartPolicy.MaximumRetryCount}}"));
  // Done: not running, not waiting for a restart, and restarted twice.
  const bool done = wait_until([&] {
    // The three values come from one inspection, so they belong to the same moment. Between two
    // runs the container is not running either, but Restarting is then true, so the wait does not
    // end early.
    return inspect("vazk-failing", "{{.State.Running}} {{.State.Restarting}} {{.RestartCount}}") ==
           "false false 2";
  });
  EXPECT_TRUE(done) << inspect("vazk-failing", "{{json .State}} {{.RestartCount}}");
  EXPECT_EQ("1", inspect("vazk-failing", "{{.State.ExitCode}}"));
  const boost::shared_ptr<Container> record = Container::load("vazk-failing");
  ASSERT_TRUE(record);
  EXPECT_EQ("exited", record->status_string());
}

TEST_F(KeepingEngine, UpdateOfARunningContainersMemoryLimitTo3GiBAndBack) {
  Profile profile = serving("vazk-update");
  profile.memory_limit = 512 * kMiB;
  create(profile);
  // Shows that the limit was in force from the start, so the later readings are changes made by
  // the updates.
  ASSERT_EQ(512 * kMiB, cgroup_limit("vazk-update"));

  // First up to 3221225472 bytes, past the 32-bit range, then down again to 536870912, so both
  // directions are tried on one running container.
  for (const int64_t limit : {3 * kGiB, 512 * kMiB}) {
    SCOPED_TRACE(limit);
    Container::Update changes;
    changes.memory_limit = limit;
    // A successful update must leave the error alone. The 7 is a marker: a call that wrote 0 on
    // success would be noticed as well as one that reported a failure.
    DockerError error{7, "untouched"};
    Container::update("vazk-update", changes, error);
    EXPECT_EQ(7, error.code) << error.message;
    // Some engines apply the update but do not show it in their inspection. The cgroup below is
    // checked in either case.
    if (vaztest::engine_does("update_read_back")) {
      EXPECT_EQ(std::to_string(limit), inspect("vazk-update", "{{.HostConfig.Memory}}"));
    }
    // The kernel keeps this limit in whole pages. Both values are multiples of the page size, so
    // they read back exactly.
    EXPECT_EQ(limit, cgroup_limit("vazk-update"));
    EXPECT_EQ(limit, profile_file("vazk-update")["memory_limit"].asInt64());
    EXPECT_EQ("true", inspect("vazk-update", "{{.State.Running}}"));
  }

  // CPU shares, on the same running container.
  Container::Update shares;
  shares.cpu_shares = 2048;
  DockerError error{7, "untouched"};
  Container::update("vazk-update", shares, error);
  EXPECT_EQ(7, error.code) << error.message;
  if (vaztest::engine_does("update_read_back")) {
    EXPECT_EQ("2048", inspect("vazk-update", "{{.HostConfig.CpuShares}}"));
  }
  // The shares given as cpu_shares are stored in the profile file under the key cpu_priority.
  EXPECT_EQ(2048, profile_file("vazk-update")["cpu_priority"].asInt());

  // The policy: changed where the engine can change it.
  Container::Update policy;
  policy.restart_policy = std::string("always");
  // Taken after the memory and CPU updates, so it already holds their values. An engine that
  // cannot change the policy must leave the file exactly like this.
  const std::string before = dir.read("vazk-update");
  DockerError changed;
  Container::update("vazk-update", policy, changed);
  if (vaztest::engine_does("update_restart_policy")) {
    EXPECT_EQ(0, changed.code) << changed.message;
    EXPECT_EQ("always", inspect("vazk-update", "{{.HostConfig.RestartPolicy.Name}}"));
    EXPECT_EQ("always", profile_file("vazk-update")["restart_policy"].asString());
  } else {
    EXPECT_EQ(404, changed.code);
    EXPECT_EQ("the engine cannot change the restart policy of an existing container (its Docker API has no update)",
              changed.message);
    EXPECT_EQ(before, dir.read("vazk-update"));
  }
}

// The profile must follow the engine: when the engine refuses a value, the file has to stay the
// same byte for byte. A file written before the engine's answer would fail here.
TEST_F(KeepingEngine, AnUpdateTheEngineRefusesLeavesTheProfileUnchanged) {
  Profile profile = serving("vazk-refused");
  profile.memory_limit = 512 * kMiB;
  create(profile);
  const std::string before = dir.read("vazk-refused");

  Container::Update tiny;
  tiny.memory_limit = 4096;  // below what any engine takes
  DockerError error;
  Container::update("vazk-refused", tiny, error);
  EXPECT_EQ(vaztest::engine_status("update_below_minimum_status"), error.code) << error.message;
  // The engine's text is looked for inside the message and may have other text around it. Status
  // and wording differ between engines, so both are looked up.
  EXPECT_NE(std::string::npos, error.message.find(vaztest::engine_answer_in_json("update_below_minimum_text")))
      << error.message;
  EXPECT_EQ(before, dir.read("vazk-refused"));
  EXPECT_EQ(std::to_string(512 * kMiB), inspect("vazk-refused", "{{.HostConfig.Memory}}"));  // as created
  EXPECT_EQ(512 * kMiB, cgroup_limit("vazk-refused"));

  // Shares out of range never reach the engine.
  Container::Update shares;
  shares.cpu_shares = 1;
  DockerError refused;
  Container::update("vazk-refused", shares, refused);
  EXPECT_EQ(599, refused.code);
  EXPECT_EQ(before, dir.read("vazk-refused"));
}

TEST_F(KeepingEngine, PauseAndUnpause) {
  create(serving("vazk-pause"));
  DockerError error{7, "untouched"};
  Container::pause("vazk-pause", error);
  EXPECT_EQ(7, error.code) << error.message;
  EXPECT_EQ("true", inspect("vazk-pause", "{{.State.Paused}}"));
  EXPECT_EQ("paused", Container::load("vazk-pause")->status_string());

  // Pausing twice is an error, and the same variable is used on purpose: its 7 has to give way to
  // the engine's status.
  Container::pause("vazk-pause", error);
  EXPECT_EQ(vaztest::engine_status("pause_paused_status"), error.code) << error.message;

  // The earlier variable now holds the refusal, so the unpause gets its own marker.
  DockerError again{7, "untouched"};
  Container::unpause("vazk-pause", again);
  EXPECT_EQ(7, again.code) << again.message;
  EXPECT_EQ("false", inspect("vazk-pause", "{{.State.Paused}}"));
  EXPECT_EQ("running", Container::load("vazk-pause")->status_string());
}

TEST_F(KeepingEngine, HealthOfAPassingAndAFailingCheck) {
  made.insert("vazk-healthy");
  made.insert("vazk-unhealthy");
  made.insert("vazk-unchecked");
  // With one retry, a single failed check is enough for "unhealthy". The spaces at both ends
  // separate the options from what is joined before and after.
  const std::string checks = " --health-interval 1s --health-timeout 5s --health-retries 1 ";
  docker.docker_ok("run -d --name vazk-healthy --health-cmd 'echo all is well'" + checks + "busybox:latest sh -c " +
                   shell_quote(kServe));
  docker.docker_ok("run -d --name vazk-unhealthy --health-cmd 'echo refused; exit 1'" + checks +
                   "busybox:latest sh -c " + shell_quote(kServe));
  run_detached("vazk-unchecked");

  struct Case {
    const char* name;
    const char* health;
    const char* output;
  };
  const std::vector<Case> cases = {
        {"vazk-healthy", "healthy", "all is well"},
      {"vazk-unhealthy", "unhealthy", "refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vaztest::trigger_health_check(c.name);
    boost::shared_ptr<Container> record;
    const bool reached = wait_until([&] {
      record = Container::load(c.name);
      return record && record->health == c.health;
    });
    // Past this line the record is known to be set, since the wait succeeds only with one.
    ASSERT_TRUE(reached) << inspect(c.name, "{{json .State.Health}}");
    // Docker keeps the check's line end, Podman does not.
    const std::string line_end = vaztest::engine_does("health_output_keeps_line_end") ? "\n" : "";
    EXPECT_EQ(c.output + line_end, record->health_output);
    // Holds for the unhealthy container too: a failed check changes its health and does not stop
    // it.
    EXPECT_EQ("running", record->status_string());
  }
  // Without a check both texts are empty, so a reader can tell this from either result.
  const boost::shared_ptr<Container> unchecked = Container::load("vazk-unchecked");
  ASSERT_TRUE(unchecked);
  EXPECT_EQ("", unchecked->health);
  EXPECT_EQ("", unchecked->health_output);
}

}  // namespace
