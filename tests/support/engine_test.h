#ifndef VAZIVEDEREZIV_TESTS_SUPPORT_ENGINE_TEST_H_
#define VAZIVEDEREZIV_TESTS_SUPPORT_ENGINE_TEST_H_

#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/profile_dir.h"
#include "support/real_engine.h"

namespace vaztest {

// A container's command that runs until it is stopped and exits at once on
// TERM (a plain sleep as the container's first process ignores TERM and
// costs the whole stop grace).
extern const char kServe[];

// Asks condition again every few milliseconds until it holds; false when it
// still does not after seconds (generous: the machine may be loaded).
bool wait_until(const std::function<bool()>& condition, int seconds = 120);

// Has the engine run the container's health check now where it does not run
// checks by itself (Podman leaves them to systemd timers, which a service
// without systemd does not have); nothing on Docker, which runs them on
// their interval.
void trigger_health_check(const std::string& name);

// A test against the real engine that makes containers and removes them
// afterwards, with a profile folder of its own.
class EngineTest : public ::testing::Test {
 protected:
  const RealEngine& docker = RealEngine::get();
  ProfileDir dir;
  // Containers removed (forced) after the test.
  std::set<std::string> made;

  void TearDown() override;

  // Creates a container with the docker command; arguments follow the name.
  // Returns its id.
  std::string make(const std::string& name, const std::string& arguments);

  // Runs busybox:latest as the container name, detached, with the command
  // sh -c script.
  void run_detached(const std::string& name, const std::string& script = kServe);
};

}  // namespace vaztest

#endif  // VAZIVEDEREZIV_TESTS_SUPPORT_ENGINE_TEST_H_
