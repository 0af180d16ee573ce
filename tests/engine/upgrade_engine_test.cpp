// Upgrade of a container to a newer image of its reference against the real
// engine and the test registry: every setting kept, the volume's data kept,
// one container left; a failing new image, a registry that is gone and a
// process killed at each step put things back or are finished later.

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/engine_differences.h"
#include "support/engine_test.h"
#include "support/free_port.h"
#include "support/real_engine.h"
#include "support/scratch.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/image.h"
#include "vazivedereziv/profile.h"

namespace {

using vaztest::kServe;
using vaztest::shell_quote;

Json::Value parse(const std::string& text) {
  Json::Value value;
  Json::Reader reader;
  EXPECT_TRUE(reader.parse(text, value, false)) << text;
  return value;
}

// Container::check_upgrade's answer as its word, or "failed".
std::string check_of(const std::string& name, DockerError& error) {
  const boost::optional<Image::Freshness> freshness = Container::check_upgrade(name, boost::none, error);
  return freshness ? Image::freshness_string(*freshness) : "failed";
}

std::string full_id(const std::string& id) { return id.compare(0, 7, "sha256:") == 0 ? id : "sha256:" + id; }

class UpgradeEngine : public vaztest::EngineTest {
 protected:
  std::vector<std::string> images;
  std::vector<std::string> volumes;
  std::string bind_folder = std::string(VAZTEST_ROOT) + "/upgrade-bind";

  void SetUp() override {
    vaztest::remove_scratch(bind_folder);
    ASSERT_EQ(0, mkdir(bind_folder.c_str(), 0755));
  }

  void TearDown() override {
    // The containers first: they hold the images and volumes.
    std::vector<std::string> names(made.begin(), made.end());
    for (const std::string& name : names) {
      for (const char* suffix : {"-before-upgrade", "-before-upgrade-was-running"}) made.insert(name + suffix);
    }
    EngineTest::TearDown();
    for (const std::string& image : images) docker.docker("rmi -f " + shell_quote(image));
    for (const std::string& volume : volumes) docker.docker("volume rm -f " + shell_quote(volume));
    vaztest::remove_scratch(bind_folder);
  }

  // An image of its own: busybox with /version holding version, whose
  // command is command (JSON), tagged reference; its id.
  std::string make_image(const std::string& reference, const std::string& version,
                         const std::string& command = std::string()) {
    const std::string builder = "vazup-builder";
    docker.docker("rm -f " + builder);
    docker.docker_ok("run --name " + builder + " busybox:latest sh -c " +
                     shell_quote("echo " + version + " > /version"));
    Json::Value serve(Json::arrayValue);
    for (const char* word : {"sh", "-c", kServe}) serve.append(word);
    Json::StreamWriterBuilder one_line;
    one_line["indentation"] = "";
    const std::string cmd = command.empty() ? Json::writeString(one_line, serve) : command;
    const std::string id =
        docker.docker_ok("commit --change " + shell_quote("CMD " + cmd) + " " + builder + " " + shell_quote(reference));
    docker.docker_ok("rm " + builder);
    images.push_back(full_id(id));
    return full_id(id);
  }

  // Makes the image and puts it in the test registry as reference.
  std::string push_image(const std::string& reference, const std::string& version,
                         const std::string& command = std::string()) {
    const std::string id = make_image(reference, version, command);
    docker.docker_ok("push " + shell_quote(reference));
    return id;
  }

  std::string inspect(const std::string& name, const std::string& format) const {
    return docker.docker_ok("inspect -f " + shell_quote(format) + " " + shell_quote(name));
  }

  // The containers whose name begins with name: the container and any it
  // left aside.
  std::vector<std::string> containers_of(const std::string& name) const {
    std::vector<std::string> found;
    for (const std::string& candidate :
         {name, name + "-before-upgrade", name + "-before-upgrade-was-running"}) {
      if (docker.docker("inspect " + shell_quote(candidate)).status == 0) found.push_back(candidate);
    }
    return found;
  }

  std::string profile_id(const std::string& name) const { return parse(dir.read(name))["id"].asString(); }
};

// The members of an inspection that an upgrade keeps: all but the image,
// the id, creation, state and what the engine derives from the id.
Json::Value kept_members(const Json::Value& document) {
  Json::Value kept(Json::objectValue);
  const std::string short_id = document["Id"].asString().substr(0, 12);
  for (const char* key : {"Name", "Path", "Args", "Config", "HostConfig", "Driver", "Platform", "AppArmorProfile"}) {
    kept[key] = document[key];
  }
  // The engine's default hostname is the container's short id (Podman
  // also puts it in the environment, whose order it does not keep).
  if (kept["Config"]["Hostname"].asString() == short_id) kept["Config"].removeMember("Hostname");
  std::vector<std::string> env;
  for (const Json::Value& entry : document["Config"]["Env"]) {
    if (entry.asString() != "HOSTNAME=" + short_id) env.push_back(entry.asString());
  }
  std::sort(env.begin(), env.end());
  kept["Config"]["Env"] = Json::Value(Json::arrayValue);
  for (const std::string& entry : env) kept["Config"]["Env"].append(entry);
  // The engine's own entries: paths of this container's folders.
  kept["HostConfig"].removeMember("ContainerIDFile");
  std::vector<std::string> mounts;
  for (const Json::Value& mount : document["Mounts"]) {
    mounts.push_back(mount["Type"].asString() + " " + mount["Name"].asString() + " " + mount["Source"].asString() +
                     " -> " + mount["Destination"].asString() + (mount["RW"].asBool() ? " rw" : " ro"));
  }
  std::sort(mounts.begin(), mounts.end());
  for (const std::string& mount : mounts) kept["Mounts"].append(mount);
  for (const std::string& network : document["NetworkSettings"]["Networks"].getMemberNames()) {
    kept["Networks"].append(network);
  }
  return kept;
}

TEST_F(UpgradeEngine, KeepsEverySettingTheVolumesDataAndOneContainer) {
  const std::string reference = docker.registry + "/vazup-keep:v1";
  const std::string v1 = push_image(reference, "one");
  made.insert("vazup-keep");
  volumes.push_back("vazup-keep-data");
  const uint16_t port = vaztest::free_port();
  docker.docker_ok("run -d --name vazup-keep -e GREETING='hello there' -e MODE=prod -v " + bind_folder +
                   ":/bound -v vazup-keep-data:/data -p " + std::to_string(port) +
                   ":80 --restart unless-stopped --memory 64m --label app=keep " + shell_quote(reference));
  docker.docker_ok("exec vazup-keep sh -c 'echo kept > /data/file'");
  const Json::Value before = Container::inspect("vazup-keep");
  ASSERT_EQ(v1, before["Image"].asString());

  // A newer image under the same tag; the local tag is let go, so that
  // the upgrade has to pull it.
  const std::string v2 = push_image(reference, "two");
  docker.docker_ok("rmi " + shell_quote(reference));

  std::vector<std::string> steps;
  Container::UpgradeOptions options;
  options.on_step = [&steps](const std::string& step) { steps.push_back(step); };
  DockerError error{7, "untouched"};
  const boost::optional<Container::Upgrade> upgrade = Container::upgrade("vazup-keep", options, error);
  ASSERT_TRUE(upgrade) << error.code << " " << error.message;
  EXPECT_EQ(7, error.code);
  EXPECT_EQ(reference, upgrade->image);
  EXPECT_EQ(v1, upgrade->old_image_id);
  EXPECT_EQ(v2, upgrade->new_image_id);
  EXPECT_EQ((std::vector<std::string>{"pull", "rename", "stop", "create", "start", "profile", "remove"}), steps);

  const Json::Value after = Container::inspect("vazup-keep");
  EXPECT_EQ(v2, after["Image"].asString());
  EXPECT_EQ(upgrade->container_id, after["Id"].asString());
  EXPECT_NE(before["Id"], after["Id"]);
  EXPECT_EQ(kept_members(before).toStyledString(), kept_members(after).toStyledString());
  EXPECT_EQ("true", inspect("vazup-keep", "{{.State.Running}}"));
  EXPECT_EQ("two", docker.docker_ok("exec vazup-keep cat /version"));
  EXPECT_EQ("kept", docker.docker_ok("exec vazup-keep cat /data/file"));
  EXPECT_EQ(std::vector<std::string>{"vazup-keep"}, containers_of("vazup-keep"));
  EXPECT_EQ(after["Id"].asString(), profile_id("vazup-keep"));

  // Again: nothing newer, nothing changed.
  const boost::optional<Container::Upgrade> again = Container::upgrade("vazup-keep", Container::UpgradeOptions(), error);
  ASSERT_TRUE(again) << error.message;
  EXPECT_EQ(v2, again->old_image_id);
  EXPECT_EQ(v2, again->new_image_id);
  EXPECT_EQ(after["Id"].asString(), inspect("vazup-keep", "{{.Id}}"));
}

TEST_F(UpgradeEngine, ANewImageWhoseCommandFailsLeavesTheOldContainerRunning) {
  const std::string reference = docker.registry + "/vazup-fail:v1";
  const std::string v1 = push_image(reference, "one");
  made.insert("vazup-fail");
  docker.docker_ok("run -d --name vazup-fail " + shell_quote(reference));
  const std::string id = inspect("vazup-fail", "{{.Id}}");
  ASSERT_TRUE(Container::to_profile("vazup-fail"));
  const std::string profile_before = dir.read("vazup-fail");
  push_image(reference, "two", "[\"/no/such/command\"]");

  DockerError error;
  EXPECT_FALSE(Container::upgrade("vazup-fail", Container::UpgradeOptions(), error));
  EXPECT_NE(0, error.code);
  EXPECT_NE(std::string::npos, error.message.find("upgrade of vazup-fail failed at starting the new container: "))
      << error.message;
  EXPECT_NE(std::string::npos, error.message.find("; put back as it was")) << error.message;
  EXPECT_EQ(std::vector<std::string>{"vazup-fail"}, containers_of("vazup-fail"));
  EXPECT_EQ(id, inspect("vazup-fail", "{{.Id}}"));
  EXPECT_EQ(v1, inspect("vazup-fail", "{{.Image}}"));
  EXPECT_EQ("true", inspect("vazup-fail", "{{.State.Running}}"));
  EXPECT_EQ(profile_before, dir.read("vazup-fail"));
}

TEST_F(UpgradeEngine, ARegistryThatIsGoneChangesNothing) {
  // Nothing listens where this reference's registry would be.
  const std::string reference = "127.0.0.1:" + std::to_string(vaztest::free_port()) + "/vazup-gone:v1";
  make_image(reference, "one");
  made.insert("vazup-gone");
  docker.docker_ok("run -d --name vazup-gone " + shell_quote(reference));
  const std::string id = inspect("vazup-gone", "{{.Id}}");

  DockerError error;
  EXPECT_FALSE(Container::upgrade("vazup-gone", Container::UpgradeOptions(), error));
  EXPECT_NE(0, error.code);
  EXPECT_EQ(0u, error.message.find("pull of " + reference + ": ")) << error.message;
  EXPECT_EQ(std::vector<std::string>{"vazup-gone"}, containers_of("vazup-gone"));
  EXPECT_EQ(id, inspect("vazup-gone", "{{.Id}}"));
  EXPECT_EQ("true", inspect("vazup-gone", "{{.State.Running}}"));
  // Nothing was adopted on the way either.
  EXPECT_TRUE(dir.entries().empty());
}

TEST_F(UpgradeEngine, AContainerMadeFromAnImageIdIsRefused) {
  made.insert("vazup-by-id");
  const std::string image_id = docker.docker_ok("image inspect -f '{{.Id}}' busybox:latest");
  docker.docker_ok("create --name vazup-by-id " + shell_quote(image_id) + " true");
  const std::string id = inspect("vazup-by-id", "{{.Id}}");
  DockerError error;
  EXPECT_FALSE(Container::upgrade("vazup-by-id", Container::UpgradeOptions(), error));
  EXPECT_EQ(id, inspect("vazup-by-id", "{{.Id}}"));
  if (!vaztest::engine_does("config_image_of_id")) {
    // Podman records the image's name instead; its pull fails.
    EXPECT_EQ(0u, error.message.find("pull of ")) << error.message;
    return;
  }
  EXPECT_EQ(599, error.code);
  EXPECT_EQ("vazup-by-id was made from the image id " + image_id +
                ", which names no repository to pull a newer image from",
            error.message);
}

// A process killed at each step leaves at most one extra container, and the
// next upgrade leaves exactly one, on the new image, running.
TEST_F(UpgradeEngine, AProcessKilledAtEachStepIsFinishedOrUndoneByTheNextUpgrade) {
  const std::string reference = docker.registry + "/vazup-kill:v1";
  const std::string v1 = push_image(reference, "one");
  const std::string v2 = push_image(reference, "two");
  for (const std::string step : {"pull", "rename", "stop", "create", "start", "profile", "remove"}) {
    SCOPED_TRACE(step);
    const std::string name = "vazup-kill-" + step;
    made.insert(name);
    docker.docker_ok("tag " + v1 + " " + shell_quote(reference));
    docker.docker_ok("run -d --name " + name + " " + shell_quote(reference));
    int pipe_ends[2];
    ASSERT_EQ(0, pipe(pipe_ends));
    {
      vaztest::Child child([&] {
        close(pipe_ends[0]);
        Container::UpgradeOptions options;
        options.on_step = [&](const std::string& now) {
          if (now != step) return;
          // Tells the test where it stands, and waits to be killed.
          if (write(pipe_ends[1], now.data(), now.size()) < 0) _exit(97);
          for (;;) pause();
        };
        Container::upgrade(name, options);
        return 0;
      });
      close(pipe_ends[1]);
      char reached[16] = {0};
      const ssize_t count = read(pipe_ends[0], reached, sizeof reached - 1);
      close(pipe_ends[0]);
      ASSERT_EQ(step, std::string(reached, count > 0 ? count : 0)) << "the upgrade ended before the step";
      kill(child.pid(), SIGKILL);
      EXPECT_EQ(128 + SIGKILL, child.wait());
    }
    const std::vector<std::string> left = containers_of(name);
    EXPECT_GE(2u, left.size());
    EXPECT_LE(1u, left.size());

    DockerError error;
    const boost::optional<Container::Upgrade> upgrade = Container::upgrade(name, Container::UpgradeOptions(), error);
    ASSERT_TRUE(upgrade) << error.code << " " << error.message;
    EXPECT_EQ(std::vector<std::string>{name}, containers_of(name));
    EXPECT_EQ(v2, inspect(name, "{{.Image}}"));
    EXPECT_EQ("true", inspect(name, "{{.State.Running}}"));
    EXPECT_EQ("two", docker.docker_ok("exec " + name + " cat /version"));
    EXPECT_EQ(inspect(name, "{{.Id}}"), profile_id(name));
  }
}

TEST_F(UpgradeEngine, CheckTellsAnUnchangedAChangedAndAnImportedImage) {
  if (!vaztest::engine_does("distribution_endpoint")) {
    // Podman gives every image a digest, an imported one too: each asks.
    const std::string reference = docker.registry + "/vazup-check:v1";
    push_image(reference, "one");
    made.insert("vazup-check");
    made.insert("vazup-check-imported");
    docker.docker_ok("create --name vazup-check " + shell_quote(reference));
    docker.docker_ok("create --name vazup-check-imported busybox:latest true");
    for (const char* name : {"vazup-check", "vazup-check-imported"}) {
      SCOPED_TRACE(name);
      DockerError error;
      EXPECT_EQ("failed", check_of(name, error));
      EXPECT_EQ(404, error.code);
      EXPECT_EQ("the engine cannot ask a registry for an image's digest (its Docker API has no /distribution)",
                error.message);
    }
    return;
  }
  const std::string reference = docker.registry + "/vazup-check:v1";
  push_image(reference, "one");
  made.insert("vazup-check");
  made.insert("vazup-check-imported");
  docker.docker_ok("create --name vazup-check " + shell_quote(reference));
  docker.docker_ok("create --name vazup-check-imported busybox:latest true");

  DockerError error{7, "untouched"};
  EXPECT_EQ("up-to-date", check_of("vazup-check", error));
  EXPECT_EQ("unknown", check_of("vazup-check-imported", error));
  push_image(reference, "two");
  EXPECT_EQ("newer-available", check_of("vazup-check", error));
  EXPECT_EQ(7, error.code) << error.message;
  // Nothing was pulled or changed: the container still names the first.
  EXPECT_NE(inspect("vazup-check", "{{.Image}}"), docker.docker_ok("image inspect -f '{{.Id}}' " + shell_quote(reference)));

  // A tag the registry does not have is a failure, not an answer.
  docker.docker_ok("tag " + shell_quote(reference) + " " + shell_quote(docker.registry + "/vazup-check:never-pushed"));
  images.push_back(docker.registry + "/vazup-check:never-pushed");
  DockerError missing;
  EXPECT_FALSE(Image::freshness(docker.registry + "/vazup-check:never-pushed", reference, boost::none, missing));
  EXPECT_NE(0, missing.code);
}

}  // namespace
