// 10,000 operations, failures included, leave the process's open
// descriptors and its heap where they were.
//
// | phase              | operations                                               | count |
// |--------------------|----------------------------------------------------------|-------|
// | engine answers     | inspect (200, 404, bad JSON), load, list, image list,    |  8000 |
// |                    | pull with progress, start (204, 500), a reply cut short  |       |
// | engine gone        | inspect and start against a missing socket               |  1000 |
// | store              | load of present, missing and corrupt files, save, list,  |  1000 |
// |                    | remove                                                   |       |
//
// Expected: the same number of open descriptors (/proc/self/fd) before and
// after, and the heap in use (mallinfo2) within a small slack of where it
// was. Under the address sanitizer, which keeps its own heap, LeakSanitizer
// does the heap's part.

#include <dirent.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_engine.h"
#include "support/heap.h"
#include "support/profile_dir.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/image.h"
#include "vazivedereziv/profile.h"

namespace {

using vaztest::FakeEngine;
using vaztest::heap_in_use;
using vaztest::Reply;

// Heap that may stay in use without a leak: caches that grow once (the
// log's buffers, locale data) and the allocator's own bookkeeping.
constexpr long kHeapSlackBytes = 64 * 1024;

int open_descriptors() {
  int count = 0;
  DIR* fds = opendir("/proc/self/fd");
  while (const dirent* entry = readdir(fds)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(fds);
  return count - 1;  // the listing's own
}

const char kDocument[] = R"({"Id": "4f2c", "Name": "/web", "State": {"Running": true}})";
const char kImages[] = R"([{"Id": "sha256:1", "RepoTags": ["app:1.0", "app:2.0"]}])";

void noop_progress(uint64_t) {}

std::string pull_stream() {
  std::string events;
  for (int i = 1; i <= 5; ++i) {
    events += "{\"status\": \"Downloading\", \"id\": \"a\", \"progressDetail\": {\"current\": " +
              std::to_string(i * 100) + ", \"total\": 500}}\r\n";
  }
  return events;
}

class ResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Profile web;
    web.name = "web";
    web.id = "4f2c";
    web.image = "busybox:latest";
    ASSERT_TRUE(web.save());
    profiles.write("corrupt", R"({"id": "4f2c", "image": )");
  }

  // One round of the engine phase: ten operations.
  void engine_round(FakeEngine& engine) {
    DockerError error;
    engine.expect(Reply::with_status(200, kDocument));
    EXPECT_TRUE(Container::load("web", error));
    engine.expect(Reply::with_status(404, "{\"message\": \"No such container: gone\"}"));
    EXPECT_FALSE(Container::load("gone", error));
    engine.expect(Reply::with_status(200, "{\"Id\": 4f2c"));
    EXPECT_TRUE(Container::inspect("web", error).isNull());
    engine.expect(Reply::with_status(200, "[{\"Id\": \"4f2c\"}]"));
    EXPECT_EQ(1u, Container::list(error, true).size());
    // The pull runs on a connection of its own: closing this one lets the
    // one-connection-at-a-time fake engine take it.
    engine.expect(Reply::with_status(200, kImages).then_close());
    EXPECT_EQ(1u, Image::list(error).size());
    engine.expect(Reply::chunked(200, {pull_stream()}));
    Image::pull("", Image::Name("app", "1.0"), &noop_progress, error);
    engine.expect(Reply::with_status(204));
    Container::start("web", error);
    engine.expect(Reply::with_status(500, "{\"message\": \"cannot start\"}"));
    Container::start("web", error);
    engine.expect(Reply::with_status(200, kDocument).close_after(40));
    EXPECT_FALSE(Image::load(Image::Name("app", "1.0"), error));
    engine.expect(Reply::with_status(404, "{\"message\": \"No such image\"}"));
    EXPECT_FALSE(Image::load(Image::Name("gone", "1.0"), error));
  }

  // One round of the missing engine: ten operations.
  static void missing_round() {
    DockerError error;
    for (int i = 0; i < 5; ++i) {
      EXPECT_TRUE(Container::inspect("web", error).isNull());
      Container::start("web", error);
    }
  }

  // One round of the store: ten operations.
  static void store_round(int round) {
    EXPECT_TRUE(Profile::load("web", false));
    EXPECT_FALSE(Profile::load("missing", false));
    EXPECT_FALSE(Profile::load("corrupt", false));
    EXPECT_FALSE(Profile::load("missing", true));
    {
      const boost::shared_ptr<Profile> held = Profile::load("web", true);
      EXPECT_TRUE(held);
      // Saves fsync: only some rounds write.
      if (held && round % 10 == 0) {
        held->cmd = "sleep " + std::to_string(round);
        EXPECT_TRUE(held->save());
      }
    }
    EXPECT_EQ(std::vector<std::string>{"web"}, Profile::list(false));
    EXPECT_EQ("web", Profile::id2name("4f2c"));
    EXPECT_EQ("", Profile::name2id("missing"));
    Profile gone;
    gone.name = "missing";
    gone.remove();
    EXPECT_FALSE(Profile::is_name("missing"));
  }

  vaztest::ProfileDir profiles;
};

TEST_F(ResourceTest, TenThousandOperationsLeaveDescriptorsAndHeapAsTheyWere) {
  const int kEngineRounds = 800;
  const int kMissingRounds = 100;
  const int kStoreRounds = 100;

  // A round of each first, so that what is made once (the connection, the
  // time locales, the log) is in the baseline.
  {
    FakeEngine engine(VAZTEST_FAKE_SOCKET);
    engine_round(engine);
  }
  missing_round();
  store_round(0);
  const int descriptors = open_descriptors();
  const long heap = heap_in_use();

  // Ten operations a round; a failing round stops its phase.
  int rounds = 0;
  {
    FakeEngine engine(VAZTEST_FAKE_SOCKET);
    for (int round = 0; round < kEngineRounds && !HasFailure(); ++round, ++rounds) {
      engine_round(engine);
    }
  }
  for (int round = 0; round < kMissingRounds && !HasFailure(); ++round, ++rounds) missing_round();
  for (int round = 1; round <= kStoreRounds && !HasFailure(); ++round, ++rounds) store_round(round);
  EXPECT_EQ(kEngineRounds + kMissingRounds + kStoreRounds, rounds);

  EXPECT_EQ(descriptors, open_descriptors());
  const long grown = heap_in_use() - heap;
  EXPECT_LT(grown, kHeapSlackBytes);
  std::printf("[ figures  ] resources: %d operations; descriptors %d before and %d after; "
              "heap in use grew by %ld bytes\n",
              10 * rounds, descriptors, open_descriptors(),
              grown);
}

}  // namespace
