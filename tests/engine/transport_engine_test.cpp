#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/engine_differences.h"
#include "support/real_engine.h"
#include "vazivedereziv/connection.h"
#include "vazivedereziv/http_request.h"
#include "vazivedereziv/message.h"

namespace {

using vaztest::RealEngine;
using vaztest::shell_quote;

HTTPRequest make(HTTPRequest::Method method, const std::string& path,
                 const std::map<std::string, std::string>& query = {},
                 const std::map<std::string, std::string>& headers = {},
                 const std::string& body = std::string()) {
  HTTPRequest request;
  request.method = method;
  request.path = path;
  request.query = query;
  request.headers = headers;
  request.body = body;
  return request;
}

const std::map<std::string, std::string> kJson = {{"Content-Type", "application/json"}};

// The engine's pid that scripts/test-engine (or test-podman) wrote down.
std::string dockerd_pid() {
  std::ifstream env(RealEngine::get().dir + "/env");
  std::string line;
  const std::string key = RealEngine::get().podman ? "VAZ_PODMAN_PID=" : "VAZ_DOCKERD_PID=";
  while (std::getline(env, line)) {
    if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
  }
  return std::string();
}

class TransportEngineTest : public ::testing::Test {
 protected:
  const RealEngine& engine = RealEngine::get();
  const std::string name = "vaz-transport-" + std::to_string(getpid());
  const std::string renamed = name + "-renamed";

  void TearDown() override {
    engine.docker("rm -f " + shell_quote(name) + " " + shell_quote(renamed));
  }
};

TEST_F(TransportEngineTest, EveryRequestKindGetsItsRealStatus) {
  const std::string create_body = "{\"Image\":\"busybox:latest\",\"Cmd\":[\"sleep\",\"300\"]}";
  const bool untyped_creates = vaztest::engine_status("create_without_json_type_status") == 201;
  struct Step {
    HTTPRequest request;
    unsigned status;
    // docker arguments whose output shows the step's effect, and that output
    std::string check;
    std::string shows;
  };
  const std::vector<Step> steps = {
      // No Host line would get 400 here.
      {make(HTTPRequest::GET, "/containers/json", {{"all", "1"}}), 200, "", ""},
      // The engine refuses a JSON body without its Content-Type.
      {make(HTTPRequest::POST, "/containers/create", {{"name", name}}, {}, create_body),
       vaztest::engine_status("create_without_json_type_status"),
       untyped_creates ? "" : "ps -aq --filter " + shell_quote("name=^/" + name + "$"), ""},
      // Where the untyped body made the container, its name is taken now.
      {make(HTTPRequest::POST, "/containers/create", {{"name", name}}, kJson, create_body),
       untyped_creates ? vaztest::engine_status("create_taken_name_status") : 201u,
       "inspect -f {{.State.Status}} " + name, "created"},
      {make(HTTPRequest::GET, "/containers/" + name + "/json"), 200, "", ""},
      {make(HTTPRequest::POST, "/containers/" + name + "/start", {}, kJson), 204,
       "inspect -f {{.State.Running}} " + name, "true"},
      {make(HTTPRequest::POST, "/containers/" + name + "/stop", {{"t", "1"}}), 204,
       "inspect -f {{.State.Running}} " + name, "false"},
      {make(HTTPRequest::POST, "/containers/" + name + "/restart", {{"t", "1"}}), 204,
       "inspect -f {{.State.Running}} " + name, "true"},
      {make(HTTPRequest::POST, "/containers/" + name + "/kill"), 204,
       "inspect -f {{.State.Running}} " + name, "false"},
      {make(HTTPRequest::POST, "/containers/" + name + "/rename", {{"name", renamed}}), 204,
       "inspect -f {{.Name}} " + renamed, "/" + renamed},
      {make(HTTPRequest::DELETE, "/containers/" + renamed, {{"force", "1"}}), 204,
       "ps -aq --filter " + shell_quote("name=^/" + renamed + "$"), ""},
      {make(HTTPRequest::GET, "/containers/" + renamed + "/json"), 404, "", ""},
      {make(HTTPRequest::GET, "/images/json"), 200, "", ""},
      {make(HTTPRequest::GET, "/images/busybox:latest/json"), 200, "", ""},
  };
  vaztest::LogCapture log;
  for (const Step& step : steps) {
    const std::string text = step.request.render();
    SCOPED_TRACE(text);
    Message reply;
    EXPECT_TRUE(Connection::Get().send(text, reply));
    EXPECT_TRUE(reply.complete);
    EXPECT_EQ(step.status, reply.parser.status_code) << reply.body.str();
    if (!step.check.empty()) {
      EXPECT_EQ(step.shows, engine.docker_ok(step.check));
    }
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(TransportEngineTest, PullStreamsItsProgress) {
  const std::string image = engine.registry + "/layers";
  engine.docker("rmi -f " + shell_quote(image + ":v1"));
  HTTPRequest request = make(HTTPRequest::POST, "/images/create", {{"fromImage", image}, {"tag", "v1"}});
  Message reply;
  std::vector<std::string> pieces;
  reply.body_signal.connect([&](const std::string& piece) { pieces.push_back(piece); });
  EXPECT_TRUE(Connection::Get().send(request.render(), reply));
  EXPECT_TRUE(reply.complete);
  EXPECT_EQ(200, reply.parser.status_code) << reply.body.str();
  EXPECT_GT(pieces.size(), 3u);
  EXPECT_NE(std::string::npos, reply.body.str().find(vaztest::engine_answer("pull_layer_done")));
  EXPECT_EQ(image + ":v1", engine.docker_ok("image inspect -f '{{index .RepoTags 0}}' " + shell_quote(image + ":v1")));
  engine.docker_ok("rmi " + shell_quote(image + ":v1"));
}

TEST_F(TransportEngineTest, EngineRestartBetweenTwoExchangesCostsNothing) {
  const HTTPRequest request = make(HTTPRequest::GET, "/containers/json", {{"all", "1"}});
  Message before;
  ASSERT_TRUE(Connection::Get().send(request.render(), before));
  ASSERT_EQ(200, before.parser.status_code);
  const std::string old_pid = dockerd_pid();

  engine.restart_engine();
  ASSERT_NE(old_pid, dockerd_pid());

  vaztest::LogCapture log;
  Message after;
  EXPECT_TRUE(Connection::Get().send(request.render(), after));
  EXPECT_EQ(200, after.parser.status_code);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
