#include <unistd.h>

#include <cctype>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/engine_differences.h"
#include "support/real_engine.h"
#include "support/request_builder.h"
#include "vazivedereziv/connection.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/http_request.h"
#include "vazivedereziv/message.h"

namespace {

using vaztest::make_request;
using vaztest::RealEngine;
using vaztest::shell_quote;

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
      {make_request(HTTPRequest::GET, "/containers/json", {{"all", "1"}}), 200, "", ""},
      // The engine refuses a JSON body without its Content-Type.
      {make_request(HTTPRequest::POST, "/containers/create", {{"name", name}}, {}, create_body),
       vaztest::engine_status("create_without_json_type_status"),
       untyped_creates ? "" : "ps -aq --filter " + shell_quote("name=^/?" + name + "$"), ""},
      // Where the untyped body made the container, its name is taken now.
      {make_request(HTTPRequest::POST, "/containers/create", {{"name", name}}, kJson, create_body),
       untyped_creates ? vaztest::engine_status("create_taken_name_status") : 201u,
       "inspect -f {{.State.Status}} " + name, "created"},
      {make_request(HTTPRequest::GET, "/containers/" + name + "/json"), 200, "", ""},
      {make_request(HTTPRequest::POST, "/containers/" + name + "/start", {}, kJson), 204,
       "inspect -f {{.State.Running}} " + name, "true"},
      {make_request(HTTPRequest::POST, "/containers/" + name + "/stop", {{"t", "1"}}), 204,
       "inspect -f {{.State.Running}} " + name, "false"},
      {make_request(HTTPRequest::POST, "/containers/" + name + "/restart", {{"t", "1"}}), 204,
       "inspect -f {{.State.Running}} " + name, "true"},
      {make_request(HTTPRequest::POST, "/containers/" + name + "/kill"), 204,
       "inspect -f {{.State.Running}} " + name, "false"},
      {make_request(HTTPRequest::POST, "/containers/" + name + "/rename", {{"name", renamed}}), 204,
       "inspect -f {{.Name}} " + renamed, "/" + renamed},
      {make_request(HTTPRequest::DELETE, "/containers/" + renamed, {{"force", "1"}}), 204,
       "ps -aq --filter " + shell_quote("name=^/?" + renamed + "$"), ""},
      {make_request(HTTPRequest::GET, "/containers/" + renamed + "/json"), 404, "", ""},
      {make_request(HTTPRequest::GET, "/images/json"), 200, "", ""},
      {make_request(HTTPRequest::GET, "/images/busybox:latest/json"), 200, "", ""},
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
  HTTPRequest request = make_request(HTTPRequest::POST, "/images/create", {{"fromImage", image}, {"tag", "v1"}});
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

// The version the connection agrees on: the lower of the engine's own (as
// the docker command reads it) and the library's 1.41.
std::string expected_api_version(const RealEngine& engine) {
  const std::string own = engine.docker_ok("version --format '{{.Server.APIVersion}}'");
  const std::string::size_type dot = own.find('.');
  const bool newer = dot == std::string::npos || std::stoi(own.substr(0, dot)) > 1 ||
                     (std::stoi(own.substr(0, dot)) == 1 && std::stoi(own.substr(dot + 1)) >= 41);
  return newer ? "1.41" : own;
}

TEST_F(TransportEngineTest, TheConnectionSpeaksTheEnginesVersionUpToTheLibrarys) {
  Message reply;
  ASSERT_TRUE(Connection::Get().send(make_request(HTTPRequest::GET, "/containers/json").render(), reply));
  EXPECT_EQ(200, reply.parser.status_code) << reply.body.str();
  EXPECT_EQ(expected_api_version(engine), Connection::Get().api_version());
}

TEST_F(TransportEngineTest, EngineRestartBetweenTwoExchangesCostsNothing) {
  const HTTPRequest request = make_request(HTTPRequest::GET, "/containers/json", {{"all", "1"}});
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
  // Asked again on the new connection.
  EXPECT_EQ(expected_api_version(engine), Connection::Get().api_version());
}

// Inspects count containers that do not exist, named after who; the
// engine's 404 names each one. Returns the first reply that was not this
// process's own, or "" when every one was.
std::string foreign_reply(const std::string& who, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string name = "vaz-fork-" + who + "-" + std::to_string(i);
    DockerError error;
    Container::inspect(name, error);
    // The engine's text names exactly this container: its name, not one
    // with more digits after it.
    const std::string expected = vaztest::engine_answer_in_json("no_such_container_text", name);
    const std::string::size_type at = error.message.find(expected);
    const bool own = at != std::string::npos && !std::isdigit(static_cast<unsigned char>(
                                                    error.message[at + expected.size()]));
    if (error.code != 404 || !own) {
      return name + ": " + std::to_string(error.code) + " " + error.message;
    }
  }
  return std::string();
}

TEST_F(TransportEngineTest, ForkedChildAndParentEachGetTheirOwnReplies) {
  // The parent connects before the fork, so the child inherits its socket.
  ASSERT_EQ("", foreign_reply("parent-before", 1));
  vaztest::Child child([] { return foreign_reply("child", 300).empty() ? 0 : 1; });
  EXPECT_EQ("", foreign_reply("parent", 300));
  EXPECT_EQ(0, child.wait());
  // The child's exit leaves the parent's connection as it was.
  EXPECT_EQ("", foreign_reply("parent-after", 1));
}

}  // namespace
