// The real engine restarted between operations and in the middle of a
// pull.
//
// | fault                                        | expected outcome                              |
// |----------------------------------------------|-----------------------------------------------|
// | engine restarted between two operations      | the next operation succeeds at its first try  |
// | (inspect, list, a lifecycle command, images) | (the idle connection is replaced quietly)     |
// | engine restarted in the middle of a pull     | the pull reports code 0 (its reply never      |
// |                                              | ended), not success; the next operation       |
// |                                              | succeeds                                      |
//
// The registry stopped mid-pull is image_engine_test's
// ImagePull.PullWhoseRegistryStopsMidway.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/profile_dir.h"
#include "support/real_engine.h"
#include "support/throttled_relay.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/image.h"
#include "vazivedereziv/profile.h"

namespace {

using vaztest::RealEngine;
using vaztest::shell_quote;

const char kContainer[] = "vaz-fault-web";

class FaultEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.docker("rm -f " + std::string(kContainer));
    engine.docker_ok("create --name " + std::string(kContainer) + " busybox:latest sleep 300");
  }
  void TearDown() override { engine.docker("rm -f " + std::string(kContainer)); }

  const RealEngine& engine = RealEngine::get();
  vaztest::ProfileDir profiles;
};

// Every step runs right after a restart: the connection the previous step
// left idle was closed by the old engine, and the step must not notice.
TEST_F(FaultEngineTest, RestartBetweenOperationsCostsNothing) {
  struct Step {
    const char* what;
    std::function<bool(DockerError&)> run;
  };
  // Three kinds of first request after a restart: a GET with a JSON reply,
  // the POSTs of an adoption and a command, a listing.
  const std::vector<Step> steps = {
      {"inspect", [](DockerError& e) { return !Container::inspect(kContainer, e).isNull(); }},
      {"start, adopting", [](DockerError& e) { Container::start(kContainer, e); return e.code == 0; }},
      {"image list", [](DockerError& e) { return !Image::list(e).empty(); }},
  };
  DockerError warm;
  ASSERT_FALSE(Container::inspect(kContainer, warm).isNull());
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    engine.restart_engine();
    vaztest::LogCapture log;
    DockerError error;
    EXPECT_TRUE(step.run(error)) << error.code << " " << error.message;
    EXPECT_EQ(0, error.code) << error.message;
    for (const std::string& line : log.texts()) ADD_FAILURE() << "logged: " << line;
  }
  EXPECT_TRUE(Profile::is_name(kContainer));
  std::printf("[ figures  ] engine restarts between operations: %zu\n", steps.size());
}

// The pull's callback restarts the engine once a few hundred kilobytes
// came: the relay keeps the download going for seconds, so the engine is
// stopped while it still streams. The callback runs on the pulling thread,
// inside the pull, which is where a caller's code would run too.
std::atomic<bool> restarted{false};
uint64_t last_total = 0;
void restart_midway(uint64_t total) {
  last_total = total;
  if (restarted || total < 300000) return;
  restarted = true;
  RealEngine::get().restart_engine();
}

TEST_F(FaultEngineTest, RestartInTheMiddleOfAPullIsAnErrorNotASuccess) {
  const std::string registry = engine.registry;
  const int registry_port = std::stoi(registry.substr(registry.find(':') + 1));
  // 3 MB layers at 500 kB/s: six seconds each.
  vaztest::ThrottledRelay relay(registry_port, 500000);
  ASSERT_NE(0, relay.port());
  const std::string prefix = "127.0.0.1:" + std::to_string(relay.port()) + "/";
  const std::string reference = prefix + "layers:v1";
  engine.docker("rmi " + shell_quote(reference));

  DockerError error;
  error.code = 777;
  restarted = false;
  Image::pull(prefix, Image::Name("layers", "v1"), &restart_midway, error);
  EXPECT_TRUE(restarted);
  EXPECT_LT(last_total, 9000000u);
  // 0 when the stream broke off; 500 when the stopping engine still ended
  // it with an error event. Never the untouched record of a success.
  EXPECT_TRUE(error.code == 0 || error.code == 500) << error.code << " " << error.message;
  EXPECT_FALSE(error.message.empty());
  std::printf("[ figures  ] engine restarted mid-pull after %llu bytes: error record %u\n",
              static_cast<unsigned long long>(last_total), static_cast<unsigned>(error.code));
  EXPECT_NE(0, engine.docker("image inspect " + shell_quote(reference)).status)
      << "the image is there: the pull was not cut";

  DockerError next;
  EXPECT_FALSE(Image::list(next).empty());
  EXPECT_EQ(0, next.code) << next.message;
  EXPECT_FALSE(Container::inspect(kContainer, next).isNull());
  EXPECT_EQ(0, next.code) << next.message;
  engine.docker("rmi " + shell_quote(reference));
}

}  // namespace
