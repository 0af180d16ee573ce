// Named volumes of the throwaway engine: made, listed, inspected; data
// written by one container and read by the next; removal refused while a
// container uses the volume; pruning with the bytes it reclaimed.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/engine_differences.h"
#include "support/engine_test.h"
#include "support/real_engine.h"
#include "vazivedereziv/volume.h"

namespace {

using vaztest::shell_quote;

// Extends the container clean-up of EngineTest to named volumes. The tests use fixed names, so a
// volume left behind would still be there for the next run.
class VolumeEngine : public vaztest::EngineTest {
 protected:
  std::set<std::string> volumes;

  void TearDown() override {
    // Containers go first: the engine refuses to remove a volume that a container still uses, even
    // with -f.
    EngineTest::TearDown();
    for (const std::string& name : volumes) docker.docker("volume rm -f " + shell_quote(name));
  }

  boost::shared_ptr<Volume> make_volume(const std::string& name, const std::string& label = "") {
    // Recorded before the request, so TearDown also covers a volume whose creation reported an
    // error.
    volumes.insert(name);
    Volume::CreateOptions options;
    options.name = name;
    if (!label.empty()) options.labels["vaztest"] = label;
    DockerError error;
    const boost::shared_ptr<Volume> volume = Volume::create(options, error);
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    // Callers get the null pointer and stop with their own ASSERT_TRUE.
    EXPECT_TRUE(volume) << name << ": " << error.code << " " << error.message;
    return volume;
  }

  bool exists(const std::string& name) const {
    // Asks the docker command, not the library under test, so a wrong answer from Volume cannot
    // confirm itself. Any nonzero status counts as absent.
    return docker.docker("volume inspect " + shell_quote(name)).status == 0;
  }

  // Runs busybox with the volume at /data and the shell script; its output.
  std::string run_with(const std::string& volume, const std::string& script) {
    // --rm takes the container away when the script ends, so the volume is not in use afterwards.
    return docker.docker_ok("run --rm -v " + shell_quote(volume + ":/data") + " busybox:latest sh -c " +
                            shell_quote(script));
  }
};

TEST_F(VolumeEngine, AVolumeIsMadeListedAndInspected) {
  const boost::shared_ptr<Volume> created = make_volume("vazv-made", "made");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->name, "vazv-made");
  EXPECT_EQ(created->driver, "local");
  EXPECT_EQ(created->labels.at("vaztest"), "made");

  DockerError error;
  // The label filter keeps volumes from elsewhere on the engine out of the count.
  const std::vector<Volume> listed = Volume::list({{"label", {"vaztest=made"}}}, error);
  ASSERT_EQ(listed.size(), 1u) << error.code << " " << error.message;
  EXPECT_EQ(listed[0].name, "vazv-made");

  const boost::shared_ptr<Volume> volume = Volume::load("vazv-made", error);
  ASSERT_TRUE(volume) << error.code << " " << error.message;
  EXPECT_EQ(volume->driver, "local");
  EXPECT_EQ(volume->scope, "local");
  // The path depends on where the engine keeps its storage, so it is compared with the engine's
  // own answer.
  EXPECT_EQ(volume->mountpoint, docker.docker_ok("volume inspect -f '{{.Mountpoint}}' vazv-made"));
  EXPECT_FALSE(volume->mountpoint.empty());
  // A time that was never set would be special (not_a_date_time).
  EXPECT_FALSE(volume->created_at.is_special());
  EXPECT_EQ(volume->labels.at("vaztest"), "made");

  DockerError gone;
  EXPECT_FALSE(Volume::load("vazv-none", gone));
  EXPECT_EQ(gone.code, 404);
}

TEST_F(VolumeEngine, DataWrittenByOneContainerIsReadByTheNext) {
  ASSERT_TRUE(make_volume("vazv-data"));
  run_with("vazv-data", "echo kept across containers > /data/note");
  // The first container is already gone, so the note can only come from the volume.
  EXPECT_EQ(run_with("vazv-data", "cat /data/note"), "kept across containers");
}

TEST_F(VolumeEngine, AVolumeInUseIsRefusedUnlessItsContainerGoes) {
  ASSERT_TRUE(make_volume("vazv-used"));
  // Not running: a volume a container merely names is in use all the same.
  make("vazv-user", "-v vazv-used:/data busybox:latest true");
  DockerError error;
  EXPECT_FALSE(Volume::remove("vazv-used", false, error));
  // Docker and Podman may refuse differently; status and text come from the row for the engine
  // under test.
  EXPECT_EQ(error.code, vaztest::engine_status("volume_in_use_status"));
  EXPECT_NE(error.message.find(vaztest::engine_answer("volume_in_use_text")), std::string::npos) << error.message;
  EXPECT_TRUE(exists("vazv-used"));

  docker.docker_ok("rm vazv-user");
  EXPECT_TRUE(Volume::remove("vazv-used", false, error)) << error.code << " " << error.message;
  EXPECT_FALSE(exists("vazv-used"));
  DockerError gone;
  // The same missing volume gives 404 without force and success with it.
  EXPECT_FALSE(Volume::remove("vazv-used", false, gone));
  EXPECT_EQ(gone.code, 404);
  EXPECT_TRUE(Volume::remove("vazv-used", true, gone)) << "forced: a volume that is gone is no failure";
}

TEST_F(VolumeEngine, PruneRemovesTheUnusedVolumesAndCountsTheirBytes) {
  // Three cases: labelled and unused, labelled but used, unused but without the label. Only the
  // first may be pruned.
  ASSERT_TRUE(make_volume("vazv-prune-a", "prune"));
  ASSERT_TRUE(make_volume("vazv-prune-used", "prune"));
  ASSERT_TRUE(make_volume("vazv-prune-other"));
  // 300000 bytes that the prune reclaims.
  run_with("vazv-prune-a", "dd if=/dev/zero of=/data/blob bs=1000 count=300 2>/dev/null");
  make("vazv-prune-user", "-v vazv-prune-used:/data busybox:latest true");

  DockerError error;
  const boost::optional<Volume::PruneReport> report = Volume::prune({{"label", {"vaztest=prune"}}}, error);
  ASSERT_TRUE(report) << error.code << " " << error.message;
  EXPECT_EQ(report->deleted, std::vector<std::string>{"vazv-prune-a"});
  if (vaztest::engine_does("volume_prune_counts_bytes")) {
    // The blob holds 300 * 1000 = 300000 bytes. The upper bound leaves room for rounding to disk
    // blocks: with 4096-byte blocks it takes 74, or 303104 bytes.
    EXPECT_GE(report->space_reclaimed, 300000u);
    EXPECT_LT(report->space_reclaimed, 400000u);
  } else {
    EXPECT_EQ(report->space_reclaimed, 0u);
  }
  EXPECT_FALSE(exists("vazv-prune-a"));
  EXPECT_TRUE(exists("vazv-prune-used"));
  EXPECT_TRUE(exists("vazv-prune-other"));

  // The labelled volume that remains is still in use, so a second prune succeeds with nothing to
  // delete.
  const boost::optional<Volume::PruneReport> again = Volume::prune({{"label", {"vaztest=prune"}}}, error);
  ASSERT_TRUE(again) << error.code << " " << error.message;
  EXPECT_TRUE(again->deleted.empty());
  EXPECT_EQ(again->space_reclaimed, 0u);
}

}  // namespace
