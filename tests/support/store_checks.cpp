/*
 * Calls Container::start while a fake engine is already listening, so an empty request list shows
 * that it failed without contacting the engine.
 */
#include "support/store_checks.h"

#include <gtest/gtest.h>

#include "support/fake_engine.h"
#include "vazivedereziv/container.h"

namespace vaztest {

void expect_start_refused(const std::string& name) {
  FakeEngine engine(VAZTEST_FAKE_SOCKET);
  DockerError error;
  Container::start(name, error);
  EXPECT_EQ(599, error.code);
  EXPECT_EQ("profile load error", error.message);
  EXPECT_TRUE(engine.requests().empty());
}

}  // namespace vaztest
