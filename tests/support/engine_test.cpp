/*
 * Shared helpers for tests that run containers on the real engine. Containers started through the
 * fixture are noted by name, and TearDown force-removes them whether or not the test passed.
 */
#include "support/engine_test.h"

#include <chrono>
#include <thread>

namespace vaztest {

const char kServe[] = "trap \"exit 0\" TERM; while :; do sleep 1; done";

bool wait_until(const std::function<bool()>& condition, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // The condition is tested before the deadline, so it is asked at least once and a success after
  // the last sleep still counts.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

void trigger_health_check(const std::string& name) {
  const RealEngine& engine = RealEngine::get();
  if (!engine.podman) return;
  // Podman's own API runs the check and records its result.
  const CommandResult result = run("curl -sS --unix-socket " + shell_quote(engine.socket) +
                                   " http://d/v4.0.0/libpod/containers/" + shell_quote(name) + "/healthcheck");
  EXPECT_EQ(0, result.status) << result.err;
}

void EngineTest::TearDown() {
  for (const std::string& name : made) docker.docker("rm -f " + shell_quote(name));
}

std::string EngineTest::make(const std::string& name, const std::string& arguments) {
  // Noted before the command runs, so a container left by a failed command is removed too.
  made.insert(name);
  // arguments is passed unquoted because it holds several words: options, image and command.
  return docker.docker_ok("create --name " + shell_quote(name) + " " + arguments);
}

void EngineTest::run_detached(const std::string& name, const std::string& script) {
  made.insert(name);
  docker.docker_ok("run -d --name " + shell_quote(name) + " busybox:latest sh -c " + shell_quote(script));
}

}  // namespace vaztest
