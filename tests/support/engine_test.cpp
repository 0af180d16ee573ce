#include "support/engine_test.h"

namespace vaztest {

const char kServe[] = "trap \"exit 0\" TERM; while :; do sleep 1; done";

void EngineTest::TearDown() {
  for (const std::string& name : made) docker.docker("rm -f " + shell_quote(name));
}

std::string EngineTest::make(const std::string& name, const std::string& arguments) {
  made.insert(name);
  return docker.docker_ok("create --name " + shell_quote(name) + " " + arguments);
}

void EngineTest::run_detached(const std::string& name, const std::string& script) {
  made.insert(name);
  docker.docker_ok("run -d --name " + shell_quote(name) + " busybox:latest sh -c " + shell_quote(script));
}

}  // namespace vaztest
