// Moving images against the throwaway engine and its registry: tag and
// push, then pull back the same image; save images to a file and load
// them back; a cut archive refused; an image's history as the docker
// command shows it.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/engine_differences.h"
#include "support/real_engine.h"
#include "support/scratch.h"
#include "support/test_settings.h"
#include "vazivedereziv/image.h"

namespace {

using vaztest::RealEngine;
using vaztest::shell_quote;

// Ids are compared as plain strings in these tests, so a bare id gets the prefix and one that has
// it passes unchanged: "ab12" becomes "sha256:ab12". An id shorter than seven characters, even an
// empty one, simply compares unequal and is prefixed.
std::string full_id(const std::string& id) { return id.compare(0, 7, "sha256:") == 0 ? id : "sha256:" + id; }

// Each test gets a scratch folder of its own and a list of references to clean up. TearDown works
// through both even when an ASSERT has ended the test early.
class ImageTransferEngine : public ::testing::Test {
 protected:
  const RealEngine& docker = RealEngine::get();
  std::vector<std::string> images;  // removed (forced) afterwards
  std::string dir;

  ImageTransferEngine() {
    // mkdtemp replaces the six X characters in place, so the string must be writable and is copied
    // to dir only after the call. A constructor cannot use ASSERT, hence EXPECT.
    std::string pattern = vaztest::run_folder() + "/image-transfer-engine-XXXXXX";
    EXPECT_NE(nullptr, mkdtemp(&pattern[0]));
    dir = pattern;
  }
  void TearDown() override {
    // The status is ignored because a test may have removed the image already.
    for (const std::string& image : images) docker.docker("rmi -f " + shell_quote(image));
    vaztest::remove_scratch(dir);
  }

  // busybox and one layer of its own per step, tagged reference; its id.
  std::string make_image(const std::string& reference, int steps = 1) {
    // Each step runs on the image committed by the step before. With steps = 2 the result is
    // busybox plus one layer holding /made1 and one holding /made2, and the reference ends up on
    // the last commit.
    std::string base = "busybox:latest";
    std::string id;
    for (int step = 1; step <= steps; ++step) {
      const std::string builder = "vaz-transfer-builder";
      // A container left by an interrupted run would block the name. Usually there is none, so
      // failure is accepted here.
      docker.docker("rm -f " + builder);
      docker.docker_ok("run --name " + builder + " " + shell_quote(base) + " sh -c " +
                       shell_quote("echo " + reference + " " + std::to_string(step) + " > /made" +
                                   std::to_string(step)));
      // The message "step N" is what the history test later expects as the layer's comment.
      id = full_id(docker.docker_ok("commit -m " + shell_quote("step " + std::to_string(step)) + " " +
                                    builder + " " + shell_quote(reference)));
      docker.docker_ok("rm " + builder);
      base = id;
    }
    images.push_back(reference);
    return id;
  }

  bool present(const std::string& image) const {
    return docker.docker("image inspect " + shell_quote(image)).status == 0;
  }
  // The result does not go through full_id, so comparing it with an id from make_image relies on
  // inspect printing the "sha256:" prefix.
  std::string id_of(const std::string& reference) const {
    return docker.docker_ok("image inspect -f '{{.Id}}' " + shell_quote(reference));
  }
};

TEST_F(ImageTransferEngine, TagPushRemoveAndPullBackTheSameImage) {
  const std::string id = make_image("vaz-push-source:1");
  const std::string repository = docker.registry + "/vaz-pushed";
  // Registered before the tag exists, so a failed assertion further down still leaves nothing
  // behind.
  images.push_back(repository + ":1");

  DockerError error;
  // 777 is a marker: finding it unchanged after a call shows that success leaves the error record
  // alone.
  error.code = 777;
  ASSERT_TRUE(Image::tag("vaz-push-source:1", Image::Name(repository, "1"), error)) << error.message;
  EXPECT_EQ(id, id_of(repository + ":1"));

  std::vector<uint64_t> totals;
  const boost::optional<Image::PushReport> report = Image::push(
      Image::Name(repository, "1"),
      [&totals](uint64_t total) {
        totals.push_back(total);
        return true;
      },
      error);
  ASSERT_TRUE(report) << error.code << " " << error.message;
  EXPECT_EQ(777, error.code);
  EXPECT_EQ(0u, report->digest.find("sha256:")) << report->digest;
  // Byte counts are checked only on an engine that reports them. The last total passed to the
  // callback must then equal the report's figure.
  if (vaztest::engine_does("push_progress")) {
    // The image's own layer at least: busybox may be there already.
    EXPECT_GT(report->bytes, 0u);
    ASSERT_FALSE(totals.empty());
    EXPECT_EQ(report->bytes, totals.back());
  }

  // The image has two names by now, the source and the registry one, so removal by id has to be
  // forced. With the local copy gone, the pull below must fetch from the registry.
  Image::RemoveOptions force;
  force.force = true;
  ASSERT_TRUE(Image::remove(id, force, error)) << error.message;
  ASSERT_FALSE(present(id));

  Image::pull(docker.registry + "/", Image::Name("vaz-pushed", "1"), Image::Progress(), error);
  EXPECT_EQ(777, error.code) << error.message;
  EXPECT_EQ(id, id_of(repository + ":1"));
}

TEST_F(ImageTransferEngine, PushOfAnUnknownImageFails) {
  DockerError error;
  EXPECT_FALSE(Image::push(Image::Name(docker.registry + "/vaz-never-made", "1"), Image::Progress(), error));
  // Only the presence of a code and a text is required, not particular values.
  EXPECT_NE(0, error.code);
  EXPECT_FALSE(error.message.empty());
}

// The tags of an image, as the engine lists them.
std::set<std::string> tags_of(const std::string& id) {
  std::set<std::string> tags;
  for (const Image::Description& d : Image::list()) {
    // An id may come up in more than one entry, so the loop goes on after a match.
    if (d.id != id) continue;
    for (const std::string& tag : d.tags) tags.insert(d.repository + ":" + tag);
  }
  return tags;
}

// Every image id and tag the engine lists.
std::set<std::string> listing() {
  std::set<std::string> entries;
  for (const Image::Description& d : Image::list()) {
    // The id is recorded even without tags, so an untagged image left by a failed load would show
    // up as a difference too.
    entries.insert(d.id + " " + d.repository);
    for (const std::string& tag : d.tags) entries.insert(d.id + " " + d.repository + ":" + tag);
  }
  return entries;
}

TEST_F(ImageTransferEngine, SaveRemoveAndLoadBringsBothImagesBack) {
  const std::string first = make_image("vaz-save-first:1");
  const std::string second = make_image("vaz-save-second:2");
  const std::set<std::string> first_tags = tags_of(first);
  const std::set<std::string> second_tags = tags_of(second);
  // Without this check, two empty sets would compare equal at the end and prove nothing.
  ASSERT_EQ(1u, first_tags.size());
  ASSERT_EQ(1u, second_tags.size());

  const std::string path = dir + "/two.tar";
  std::vector<uint64_t> written;
  DockerError error;
  error.code = 777;
  ASSERT_TRUE(Image::save_archive({"vaz-save-first:1", "vaz-save-second:2"}, path,
                                  [&written](uint64_t bytes) {
                                    written.push_back(bytes);
                                    return true;
                                  },
                                  error))
      << error.code << " " << error.message;
  EXPECT_EQ(777, error.code);
  struct stat saved;
  ASSERT_EQ(0, stat(path.c_str(), &saved));
  ASSERT_FALSE(written.empty());
  // The callback reports running totals, so the last one has to match the size of the finished
  // file.
  EXPECT_EQ(static_cast<uint64_t>(saved.st_size), written.back());
  // The archive holds both images' manifests, as the docker command reads it.
  EXPECT_EQ(0, vaztest::run("tar -tf " + shell_quote(path) + " manifest.json").status);

  Image::RemoveOptions force;
  force.force = true;
  for (const std::string& id : {first, second}) ASSERT_TRUE(Image::remove(id, force, error)) << error.message;
  ASSERT_FALSE(present(first));
  ASSERT_FALSE(present(second));

  const boost::optional<std::vector<std::string>> loaded = Image::load_archive(path, Image::Progress(), error);
  ASSERT_TRUE(loaded) << error.code << " " << error.message;
  EXPECT_EQ(777, error.code);
  ASSERT_FALSE(loaded->empty());
  // The lines are joined so that each name is found wherever the engine puts it and whatever words
  // surround it.
  std::string report;
  for (const std::string& line : *loaded) report += line + "\n";
  for (const char* name : {"vaz-save-first:1", "vaz-save-second:2"}) {
    EXPECT_NE(std::string::npos, report.find(name)) << report;
  }
  // Both back, with the same ids and tags.
  EXPECT_EQ(first_tags, tags_of(first));
  EXPECT_EQ(second_tags, tags_of(second));
}

TEST_F(ImageTransferEngine, CutArchiveIsRefusedAndChangesNothing) {
  make_image("vaz-cut:1");
  const std::string path = dir + "/cut.tar";
  DockerError error;
  ASSERT_TRUE(Image::save_archive({"vaz-cut:1"}, path, Image::Progress(), error)) << error.message;
  // The image has to be gone first, otherwise a load that wrongly succeeded would not change the
  // listing.
  docker.docker_ok("rmi -f vaz-cut:1");
  struct stat saved;
  ASSERT_EQ(0, stat(path.c_str(), &saved));
  // Half the length keeps a valid beginning and breaks off later: 4001 bytes become 2000.
  ASSERT_EQ(0, truncate(path.c_str(), saved.st_size / 2));
  // Garbage, not a tar at all.
  const std::string garbage = dir + "/garbage.tar";
  ASSERT_EQ(0, vaztest::run("head -c 100000 /dev/urandom > " + shell_quote(garbage)).status);

  for (const std::string& file : {path, garbage}) {
    SCOPED_TRACE(file);
    // Taken afresh for each file, so images already on the engine do not matter and one file's
    // outcome cannot hide the other's.
    const std::set<std::string> before = listing();
    DockerError refused;
    EXPECT_FALSE(Image::load_archive(file, Image::Progress(), refused));
    EXPECT_NE(0, refused.code);
    EXPECT_FALSE(refused.message.empty());
    EXPECT_EQ(before, listing());
  }
  EXPECT_FALSE(present("vaz-cut:1"));
}

TEST_F(ImageTransferEngine, HistoryOfAThreeLayerImage) {
  const std::string id = make_image("vaz-history:1", 2);
  DockerError error;
  error.code = 777;
  const std::vector<Image::HistoryEntry> layers = Image::history("vaz-history:1", error);
  EXPECT_EQ(777, error.code) << error.message;
  // busybox's own layer and the two steps, newest first, as the docker
  // command shows them.
  const std::string shown =
      docker.docker_ok("history --no-trunc --format '{{.CreatedBy}}|{{.Comment}}' vaz-history:1");
  std::string ours;
  for (const Image::HistoryEntry& layer : layers) ours += layer.created_by + "|" + layer.comment + "\n";
  // Each entry of ours ends in a newline, while the command's output comes without the last one,
  // so it is added back.
  EXPECT_EQ(shown + "\n", ours);
  ASSERT_EQ(3u, layers.size());
  EXPECT_EQ(id, full_id(layers[0].id));
  // A special value would be a not-a-date-time or an infinity instead of a real moment.
  EXPECT_FALSE(layers[0].created.is_special());
  if (vaztest::engine_does("history_commit_comment")) {
    EXPECT_EQ("step 2", layers[0].comment);
    EXPECT_EQ("step 1", layers[1].comment);
  }
  // A substring is enough, so a tag with a registry host in front counts as well.
  const bool tagged = std::find_if(layers[0].tags.begin(), layers[0].tags.end(), [](const std::string& tag) {
                        return tag.find("vaz-history:1") != std::string::npos;
                      }) != layers[0].tags.end();
  // Checked both ways: an engine that gives no tags in its history must show none here.
  EXPECT_EQ(vaztest::engine_does("history_tags"), tagged);

  DockerError missing;
  // An empty result alone could also mean no layers, so the code is what identifies the failure.
  EXPECT_TRUE(Image::history("vaz-never-made:1", missing).empty());
  EXPECT_EQ(404, missing.code);
}

// Only the loopback registry is ever searched: no outside registry is
// reachable, nor may one be asked.
TEST(ImageSearchEngine, SearchOfTheTestRegistry) {
  const RealEngine& engine = RealEngine::get();
  DockerError error;
  error.code = 777;
  const std::vector<Image::SearchResult> results =
      Image::search(engine.registry + "/busybox", Image::SearchOptions(), error);
  // Engines differ in whether they can search this registry, so the expected status picks the
  // branch: one hit under its full name, or no results and a filled error.
  if (vaztest::engine_status("search_local_registry_status") == 200) {
    EXPECT_EQ(777, error.code) << error.message;
    ASSERT_EQ(1u, results.size());
    EXPECT_EQ(engine.registry + "/busybox", results[0].name);
  } else {
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(vaztest::engine_status("search_local_registry_status"), error.code);
    // The 404 is looked for in the text, separately from the status, which is the engine's own.
    EXPECT_NE(std::string::npos, error.message.find("404")) << error.message;
  }
}

}  // namespace
