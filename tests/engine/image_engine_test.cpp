// Image operations against the throwaway real engine and its local
// registry: listing and loading agree with the docker command, and pulls
// report progress, refusals and broken downloads as the engine sees them.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "support/engine_differences.h"
#include "support/real_engine.h"
#include "support/throttled_relay.h"
#include "vazivedereziv/image.h"

namespace {

using vaztest::RealEngine;
using vaztest::shell_quote;
typedef std::vector<uint64_t> Totals;

const char kBusybox[] = "busybox:latest";

Json::Value parse(const std::string& text) {
  Json::Value value;
  Json::Reader reader;
  EXPECT_TRUE(reader.parse(text, value, false)) << text;
  return value;
}

std::vector<std::string> texts_of(const Json::Value& array) {
  std::vector<std::string> texts;
  for (const Json::Value& element : array) texts.push_back(element.asString());
  return texts;
}

// What the registry itself serves, fetched without the engine.
Json::Value from_registry(const std::string& path, const std::string& accept = "") {
  std::string command = "curl -sfL --noproxy '*' --max-time 20 ";
  if (!accept.empty()) command += "-H " + shell_quote("Accept: " + accept) + " ";
  command += shell_quote("http://" + RealEngine::get().registry + path);
  const vaztest::CommandResult result = vaztest::run(command);
  EXPECT_EQ(0, result.status) << command << "\n" << result.err;
  return parse(result.out);
}

// ---------------------------------------------------------------- list and load

TEST(ImageEngine, ListAgreesWithDocker) {
  const RealEngine& engine = RealEngine::get();
  // Repository and tag exactly as the docker command splits them.
  std::set<std::string> expected;
  const std::string lines = engine.docker_ok(
      "image ls --no-trunc --format '{{.ID}} {{.Repository}} {{.Tag}}'");
  std::string::size_type start = 0;
  while (start < lines.size()) {
    std::string::size_type end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    const std::string line = lines.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line.find("<none>") != std::string::npos) continue;
    expected.insert(line);
  }
  ASSERT_FALSE(expected.empty());

  DockerError error;
  error.code = 777;
  const std::vector<Image::Description> list = Image::list(error);
  EXPECT_EQ(777, error.code);
  std::set<std::string> listed;
  for (const Image::Description& d : list) {
    for (const std::string& tag : d.tags) {
      if (d.repository.find("<none>") == std::string::npos) {
        listed.insert(d.id + " " + d.repository + " " + tag);
      }
    }
  }
  EXPECT_EQ(expected, listed);
  const std::string busybox_id = engine.docker_ok("image inspect -f '{{.Id}}' busybox:latest");
  EXPECT_EQ(1u, listed.count(busybox_id + " " + vaztest::engine_answer("local_image_repository") + " latest"));
}

TEST(ImageEngine, LoadAgreesWithDockerInspect) {
  const RealEngine& engine = RealEngine::get();
  const Json::Value inspected =
      parse(engine.docker_ok(std::string("image inspect ") + kBusybox))[0];
  ASSERT_TRUE(inspected.isObject());

  DockerError error;
  error.code = 777;
  const boost::shared_ptr<Image> image = Image::load(Image::Name("busybox", "latest"), error);
  ASSERT_TRUE(image);
  EXPECT_EQ(777, error.code);
  EXPECT_EQ(inspected["Id"].asString(), image->id);
  EXPECT_EQ(inspected["Size"].asUInt64(), image->size);
  EXPECT_EQ(inspected["VirtualSize"].asUInt64(), image->virtual_size);
  EXPECT_GT(image->size, 0u);

  // The creation time as date(1) reads the engine's text, to the
  // microsecond.
  const std::string seconds =
      vaztest::run("date -u -d " + shell_quote(inspected["Created"].asString()) + " +%s.%6N").out;
  ASSERT_FALSE(image->created.is_special());
  const boost::posix_time::time_duration since_epoch =
      image->created - boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1));
  char ours[40];
  std::snprintf(ours, sizeof ours, "%lld.%06lld\n",
                static_cast<long long>(since_epoch.total_seconds()),
                static_cast<long long>(since_epoch.fractional_seconds()));
  EXPECT_EQ(seconds, ours);

  const Json::Value& config = inspected["Config"];
  EXPECT_EQ(texts_of(config["Cmd"]), image->cmd);
  EXPECT_EQ(std::vector<std::string>{"/bin/sh"}, image->cmd);
  EXPECT_EQ(texts_of(config["Entrypoint"]), image->entrypoint);
  EXPECT_EQ(config["WorkingDir"].asString(), image->working_dir);
  std::vector<std::string> env;
  for (const auto& pair : image->env) env.push_back(pair.first + "=" + pair.second);
  EXPECT_EQ(texts_of(config["Env"]), env);
  EXPECT_EQ(config["ExposedPorts"].isObject() ? config["ExposedPorts"].getMemberNames()
                                              : std::vector<std::string>(),
            image->exposed_ports);
  EXPECT_EQ(config["Volumes"].isObject() ? config["Volumes"].getMemberNames()
                                         : std::vector<std::string>(),
            image->volumes);
}

TEST(ImageEngine, LoadOfAbsentImage) {
  DockerError error;
  EXPECT_FALSE(Image::load(Image::Name("vaz-never-made", "x"), error));
  EXPECT_EQ(404, error.code);
  EXPECT_NE(std::string::npos, error.message.find("vaz-never-made:x")) << error.message;
}

// ---------------------------------------------------------------- pulls

Totals totals;
void record(uint64_t total) { totals.push_back(total); }

class ImagePull : public ::testing::Test {
 protected:
  void SetUp() override {
    totals.clear();
    forget(registry_prefix() + "layers:v1");
  }
  void TearDown() override {
    for (const std::string& reference : pulled_) forget(reference);
  }

  static std::string registry_prefix() { return RealEngine::get().registry + "/"; }

  // Removes an image the test pulled, so that the next run downloads it
  // again.
  void forget(const std::string& reference) {
    const RealEngine& engine = RealEngine::get();
    if (engine.docker("image inspect " + shell_quote(reference)).status == 0) {
      engine.docker_ok("rmi " + shell_quote(reference));
    }
  }

  std::vector<std::string> pulled_;
};

// The sizes of the layers a pull of layers:v1 downloads, from the
// registry's manifest: every layer's compressed size, except layers the
// engine already holds (found by the uncompressed digests of the image's
// configuration).
std::vector<uint64_t> layers_to_download() {
  const Json::Value manifest = from_registry(
      "/v2/layers/manifests/v1", "application/vnd.docker.distribution.manifest.v2+json");
  const Json::Value config =
      from_registry("/v2/layers/blobs/" + manifest["config"]["digest"].asString());
  const Json::Value& layers = manifest["layers"];
  const Json::Value& diff_ids = config["rootfs"]["diff_ids"];
  EXPECT_EQ(layers.size(), diff_ids.size());

  std::set<std::string> present;
  const RealEngine& engine = RealEngine::get();
  const std::string ids = engine.docker_ok("image ls -aq --no-trunc");
  std::string::size_type start = 0;
  while (start < ids.size()) {
    std::string::size_type end = ids.find('\n', start);
    if (end == std::string::npos) end = ids.size();
    const std::string id = ids.substr(start, end - start);
    start = end + 1;
    if (id.empty()) continue;
    for (const std::string& layer :
         texts_of(parse(engine.docker_ok("image inspect -f '{{json .RootFS.Layers}}' " + id)))) {
      present.insert(layer);
    }
  }
  std::vector<uint64_t> sizes;
  for (Json::ArrayIndex i = 0; i < layers.size(); ++i) {
    if (present.count(diff_ids[i].asString()) == 0) sizes.push_back(layers[i]["size"].asUInt64());
  }
  return sizes;
}

// Whether total is the sum of a non-empty subset of sizes.
bool is_sum_of_some(uint64_t total, const std::vector<uint64_t>& sizes) {
  for (std::size_t subset = 1; subset < (std::size_t{1} << sizes.size()); ++subset) {
    uint64_t sum = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      if (subset & (std::size_t{1} << i)) sum += sizes[i];
    }
    if (sum == total) return true;
  }
  return false;
}

TEST_F(ImagePull, PullReportsEveryDownloadedByte) {
  const RealEngine& engine = RealEngine::get();
  const std::string reference = registry_prefix() + "layers:v1";
  ASSERT_NE(0, engine.docker("image inspect " + shell_quote(reference)).status)
      << reference << " must not be present before the pull";
  const std::vector<uint64_t> sizes = layers_to_download();
  const uint64_t expected = std::accumulate(sizes.begin(), sizes.end(), uint64_t{0});
  // Three layers of 3 MB of random bytes, which do not compress.
  ASSERT_GT(expected, 9000000u);

  pulled_.push_back(reference);
  DockerError error;
  error.code = 777;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(Image::pull(registry_prefix(), Image::Name("layers", "v1"), &record, error));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  RecordProperty("pull_seconds", std::to_string(seconds));
  EXPECT_EQ(777, error.code) << error.message;

  if (vaztest::engine_does("fast_pull_progress") || !totals.empty()) {
    ASSERT_FALSE(totals.empty());
    EXPECT_TRUE(std::is_sorted(totals.begin(), totals.end()));
    // Every layer the engine reported counts with its whole size. A layer
    // that downloads before the engine's first progress event of it is never
    // announced, so the total is the size of all layers or of some of them,
    // never a partial count.
    EXPECT_TRUE(is_sum_of_some(totals.back(), sizes)) << totals.back() << " of " << expected;
    EXPECT_GE(totals.back() * 3, expected) << "fewer than a third of the bytes were reported";
  }

  // Listed under its whole repository, the registry's port included.
  const std::string id = engine.docker_ok("image inspect -f '{{.Id}}' " + shell_quote(reference));
  const std::string repository = engine.registry + "/layers";
  const std::string tag = "v1";
  bool listed = false;
  for (const Image::Description& d : Image::list()) {
    if (d.id == id && d.repository == repository &&
        std::find(d.tags.begin(), d.tags.end(), tag) != d.tags.end()) {
      listed = true;
    }
  }
  EXPECT_TRUE(listed);
}

TEST_F(ImagePull, PullOfUnknownTag) {
  DockerError error;
  EXPECT_FALSE(Image::pull(registry_prefix(), Image::Name("layers", "vaz-no-such-tag"), &record,
                           error));
  EXPECT_EQ(vaztest::engine_status("pull_unknown_tag_status"), error.code);
  EXPECT_NE(std::string::npos, error.message.find("manifest unknown")) << error.message;
  EXPECT_TRUE(totals.empty());
}

// Takes the registry away once the pull is under way. The callback runs on
// the test's thread inside the pull.
const uint64_t kStopAfterBytes = 600000;
vaztest::ThrottledRelay* relay_to_stop = nullptr;
bool registry_stopped = false;
uint64_t total_at_stop = 0;
void stop_registry_midway(uint64_t total) {
  totals.push_back(total);
  if (registry_stopped || total < kStopAfterBytes) return;
  registry_stopped = true;
  total_at_stop = total;
  relay_to_stop->stop_serving();
}

// The registry as the engine sees it is a relay of the test's own, so the
// registry itself (and its port) stays as it was for every later test.
TEST_F(ImagePull, PullWhoseRegistryStopsMidway) {
  const RealEngine& engine = RealEngine::get();
  const int registry_port = std::stoi(engine.registry.substr(engine.registry.find(':') + 1));
  // 200 kB/s per layer: a 3 MB layer would take 15 s.
  vaztest::ThrottledRelay relay(registry_port, 200000);
  ASSERT_NE(0, relay.port());
  const std::string prefix = "127.0.0.1:" + std::to_string(relay.port()) + "/";
  pulled_.push_back(prefix + "layers:v1");
  registry_stopped = false;
  total_at_stop = 0;
  relay_to_stop = &relay;

  DockerError error;
  error.code = 777;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(Image::pull(prefix, Image::Name("layers", "v1"), &stop_registry_midway, error));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The throwaway engine makes one download attempt, so the failure comes
  // at once rather than after a minute of retries.
  RecordProperty("pull_seconds", std::to_string(seconds));

  // Cut while far from done. After the cut the engine may still report
  // each broken layer as whole (it draws a full bar for a download that
  // ends early), so the last total says nothing about the cut.
  EXPECT_TRUE(registry_stopped);
  EXPECT_LT(total_at_stop, 3000000u);
  // The engine tells of its failure inside the stream it had begun with 200.
  EXPECT_EQ(500, error.code);
  EXPECT_FALSE(error.message.empty());
  EXPECT_NE(0, engine.docker("image inspect " + shell_quote(prefix + "layers:v1")).status);
}

}  // namespace
