// The commands over a stack's containers against the scripted fake engine:
// the exchanges they make. A command that only needs the containers' names
// and services reads them from the one list exchange.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_engine.h"
#include "support/profile_dir.h"
#include "vazivedereziv/stack.h"

namespace {

using vaztest::Reply;

const char kListLine[] =
    "GET /v1.41/containers/json?all=1&filters=%7b%22label%22%3a%5b%22com.docker.compose.project%3dshop%22%5d%7d HTTP/1.1";

// The list of the project shop: its services web and db, one container
// each, and a third entry given by names as the list reply holds them.
std::string project_list(const std::string& third_names) {
  return R"([{"Id": "id-web", "Names": ["/shop-web-1"], "Labels": {"com.docker.compose.project": "shop",
              "com.docker.compose.service": "web"}},
             {"Id": "id-db", "Names": ["/shop-web-1/db", "/shop-db-1"], "Labels": {
              "com.docker.compose.project": "shop", "com.docker.compose.service": "db"}},
             {"Id": "id-job", )" + third_names + R"("Labels": {"com.docker.compose.project": "shop",
              "com.docker.compose.service": "job"}}])";
}

std::vector<std::string> request_lines(const vaztest::FakeEngine& engine) {
  std::vector<std::string> lines;
  for (const std::string& request : engine.requests()) lines.push_back(request.substr(0, request.find("\r\n")));
  return lines;
}

TEST(StackOps, StopReadsTheContainersFromTheListAlone) {
  vaztest::ProfileDir dir;
  for (const char* name : {"shop-web-1", "shop-db-1", "shop-job-1"}) {
    dir.write(name, std::string(R"({"id": "x", "image": "busybox:latest", "name": ")") + name + "\"}");
  }
  struct Case {
    const char* what;
    std::string third_names;
    std::vector<Reply> inspection;  // of the third entry
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"every entry names its container", R"("Names": ["/shop-job-1"], )", {},
       {kListLine, "POST /v1.41/containers/shop-web-1/stop?t=10 HTTP/1.1",
        "POST /v1.41/containers/shop-job-1/stop?t=10 HTTP/1.1", "POST /v1.41/containers/shop-db-1/stop?t=10 HTTP/1.1"}},
      {"an entry without its own name is inspected", R"("Names": [], )",
       {Reply::with_status(200, R"({"Id": "id-job", "Name": "/shop-job-1",
                                    "Config": {"Labels": {"com.docker.compose.service": "job"}}})")},
       {kListLine, "GET /v1.41/containers/id-job/json HTTP/1.1", "POST /v1.41/containers/shop-web-1/stop?t=10 HTTP/1.1",
        "POST /v1.41/containers/shop-job-1/stop?t=10 HTTP/1.1", "POST /v1.41/containers/shop-db-1/stop?t=10 HTTP/1.1"}},
      {"one gone by its inspection is left out", "",
       {Reply::with_status(404, R"({"message": "No such container: id-job"})")},
       {kListLine, "GET /v1.41/containers/id-job/json HTTP/1.1", "POST /v1.41/containers/shop-web-1/stop?t=10 HTTP/1.1",
        "POST /v1.41/containers/shop-db-1/stop?t=10 HTTP/1.1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
    engine.expect(Reply::with_status(200, project_list(c.third_names)));
    for (const Reply& reply : c.inspection) engine.expect(reply);
    for (int i = 0; i < 3; ++i) engine.expect(Reply::with_status(204));
    DockerError error{7, "untouched"};
    EXPECT_TRUE(Stack::stop("shop", error)) << error.message;
    EXPECT_EQ(7, error.code);
    EXPECT_EQ(c.lines, request_lines(engine));
  }
}

}  // namespace
