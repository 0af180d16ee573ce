// The API version the library agrees on with the engine: asked once per
// connection, put before every path, refused below the oldest version the
// library works with, and asked again on a new connection.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_engine.h"
#include "support/log_capture.h"
#include "transport/api_version.h"
#include "transport/stream.h"
#include "vazivedereziv/vazivedereziv.h"

namespace {

using vazivedereziv::detail::forget_api_version;
using vazivedereziv::detail::run_stream;
using vazivedereziv::detail::Silence;
using vazivedereziv::detail::StreamEnd;
using vazivedereziv::detail::put_api_version;
using vazivedereziv::detail::with_api_version;
using vaztest::FakeEngine;
using vaztest::Reply;

const char kInspect[] = R"({"Id":"c0ffee","Name":"/web","State":{}})";

std::string first_line(const std::string& request) { return request.substr(0, request.find("\r\n")); }

std::vector<std::string> first_lines(const FakeEngine& engine) {
  std::vector<std::string> lines;
  for (const std::string& request : engine.requests()) lines.push_back(first_line(request));
  return lines;
}

class ApiVersionTest : public ::testing::Test {
 protected:
  // A new engine on the socket: the connection's socket to the last one is
  // gone, so the next exchange connects (and asks) anew.
  void replace_engine(const std::string& version) {
    engine.reset();
    engine.reset(new FakeEngine(VAZTEST_FAKE_SOCKET));
    engine->set_api_version(version);
  }

  bool inspect(DockerError& error) { return !Container::inspect("web", error).isNull(); }

  vaztest::LogCapture log;
  std::unique_ptr<FakeEngine> engine{new FakeEngine(VAZTEST_FAKE_SOCKET)};
};

TEST_F(ApiVersionTest, EveryPathCarriesTheLowerOfTheEnginesAndTheLibrarysVersion) {
  struct Case {
    const char* engine;
    const char* sent;
  };
  const std::vector<Case> cases = {
      {"1.40", "1.40"},  // the oldest the library works with
      {"1.41", "1.41"},
      {"1.45", "1.41"},
      {"1.100", "1.41"},  // compared as numbers, not as text
      {"2.0", "1.41"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engine);
    replace_engine(c.engine);
    engine->expect(Reply::with_status(200, kInspect));
    engine->expect(Reply::with_status(200, "[]"));
    DockerError error;
    EXPECT_TRUE(inspect(error)) << error.message;
    EXPECT_TRUE(Image::list(error).empty());
    const std::string prefix = std::string("/v") + c.sent;
    EXPECT_EQ((std::vector<std::string>{"GET " + prefix + "/containers/web/json HTTP/1.1",
                                        "GET " + prefix + "/images/json HTTP/1.1"}),
              first_lines(*engine));
    EXPECT_EQ(1, engine->version_requests());
    EXPECT_EQ(1, engine->connections());
    EXPECT_EQ(c.sent, Connection::Get().api_version());
  }
}

TEST_F(ApiVersionTest, AnEngineOlderThanTheMinimumFailsEveryOperationWith599) {
  for (const char* version : {"1.39", "1.24", "0.99"}) {
    SCOPED_TRACE(version);
    replace_engine(version);
    const std::string text = std::string("the Docker Engine speaks API version ") + version +
                             ", older than 1.40, the oldest this library works with";
    DockerError error;
    EXPECT_FALSE(inspect(error));
    EXPECT_EQ(599, error.code);
    EXPECT_EQ(text, error.message);
    // Later operations on the same connection are refused without asking.
    DockerError again;
    Container::start("web", again);
    EXPECT_TRUE(Image::list(again).empty());
    EXPECT_EQ(599, again.code);
    EXPECT_EQ(text, again.message);
    EXPECT_TRUE(engine->requests().empty());
    EXPECT_EQ(1, engine->version_requests());
    EXPECT_EQ("", Connection::Get().api_version());
    EXPECT_TRUE(log.has("Fail to agree on an API version: " + text));
  }
}

TEST_F(ApiVersionTest, ANewConnectionAsksAgain) {
  engine->expect(Reply::with_status(200, kInspect));
  DockerError error;
  EXPECT_TRUE(inspect(error));
  EXPECT_EQ(1, engine->version_requests());

  // The engine closes the connection (a restart): the next exchange asks
  // on its new connection before its own request.
  engine->close_connection();
  ASSERT_TRUE(engine->wait_for_connections(1, 5000));
  engine->expect(Reply::with_status(200, kInspect));
  EXPECT_TRUE(inspect(error)) << error.message;
  EXPECT_EQ(2, engine->connections());
  EXPECT_EQ(2, engine->version_requests());

  // An engine upgraded from a refused version to a later one is used.
  replace_engine("1.39");
  EXPECT_FALSE(inspect(error));
  EXPECT_EQ(599, error.code);
  replace_engine("1.44");
  engine->expect(Reply::with_status(200, kInspect));
  EXPECT_TRUE(inspect(error)) << error.message;
  EXPECT_EQ((std::vector<std::string>{"GET /v1.41/containers/web/json HTTP/1.1"}), first_lines(*engine));
  EXPECT_EQ("1.41", Connection::Get().api_version());
}

TEST_F(ApiVersionTest, AnAnswerWithoutAUsableVersionFailsTheOperationAndIsAskedAgain) {
  struct Case {
    const char* name;
    Reply answer;
    uint16_t code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"refused", Reply::with_status(500, R"({"message":"starting"})"), 500, R"({"message":"starting"})"},
      {"no version", Reply::with_status(200, R"({"Version":"20.10"})"), 599,
       R"(the Docker Engine's answer to GET /version names no API version: {"Version":"20.10"})"},
      {"no JSON", Reply::with_status(200, "ApiVersion 1.41", "text/plain"), 599,
       "the Docker Engine's answer to GET /version names no API version: ApiVersion 1.41"},
      {"not a version", Reply::with_status(200, R"({"ApiVersion":"1.x"})"), 599,
       R"(the Docker Engine's answer to GET /version names no API version: {"ApiVersion":"1.x"})"},
      {"cut", Reply(Reply::with_status(200, R"({"ApiVersion":"1.41"})")).close_after(20), 0,
       "the Docker Engine closed the connection before its reply was complete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    replace_engine("1.41");
    engine->script_version_requests();
    engine->expect(c.answer);
    DockerError error;
    EXPECT_FALSE(inspect(error));
    EXPECT_EQ(c.code, error.code);
    EXPECT_EQ(c.text, error.message);
    // Nothing but the question went out; the next operation asks again.
    engine->expect(Reply::with_status(200, R"({"ApiVersion":"1.41"})"));
    engine->expect(Reply::with_status(200, kInspect));
    EXPECT_TRUE(inspect(error)) << error.message;
    EXPECT_EQ((std::vector<std::string>{"GET /version HTTP/1.1", "GET /version HTTP/1.1",
                                        "GET /v1.41/containers/web/json HTTP/1.1"}),
              first_lines(*engine));
  }
}

TEST_F(ApiVersionTest, AStreamUsesTheVersionTheConnectionAgreedOn) {
  engine->set_api_version("1.40");
  // The inspection goes over the process-wide connection; closing it lets
  // the one-connection-at-a-time fake engine take the stream's connection.
  engine->expect(Reply::with_status(200, kInspect).then_close());
  engine->expect(Reply::raw("HTTP/1.1 200 OK\r\nContent-Type: application/vnd.docker.raw-stream\r\n\r\n")
                     .then_close());
  DockerError error;
  EXPECT_TRUE(Container::logs("web", LogOptions(), [](StdStream, const std::string&) { return true; }, error))
      << error.message;
  EXPECT_EQ((std::vector<std::string>{"GET /v1.40/containers/web/json HTTP/1.1",
                                      "GET /v1.40/containers/c0ffee/logs?stderr=1&stdout=1 HTTP/1.1"}),
            first_lines(*engine));
  EXPECT_EQ(1, engine->version_requests());
}

// A connection made where another one was destroyed (the same address, as
// the allocator hands it out again) agrees with the engine anew: nothing of
// the one before it is taken for its own.
TEST_F(ApiVersionTest, AConnectionInTheStorageOfAnEarlierOneAsksAnew) {
  engine->set_api_version("1.40");
  const std::string request = "GET /info HTTP/1.1\r\nHost: localhost\r\n\r\n";
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    std::unique_ptr<Connection> connection(new Connection());
    EXPECT_EQ("", connection->api_version());
    engine->expect(Reply::with_status(200, "{}"));
    Message reply;
    ASSERT_TRUE(connection->send(request, reply));
    EXPECT_EQ("1.40", connection->api_version());
  }
  EXPECT_EQ(8, engine->version_requests());
}

TEST_F(ApiVersionTest, AStreamWithNoVersionKnownAsksOnItsOwnConnection) {
  HTTPRequest request;
  request.path = "/events";
  const auto ignore = [](const char*, std::size_t) { return true; };
  forget_api_version();
  engine->set_api_version("1.45");
  engine->expect(Reply::chunked(200, {"{}"}).then_close());
  DockerError error;
  EXPECT_EQ(StreamEnd::kEnded, run_stream(request, {200}, Silence::kLimited, ignore, error)) << error.message;
  EXPECT_EQ((std::vector<std::string>{"GET /v1.41/events HTTP/1.1"}), first_lines(*engine));
  EXPECT_EQ(1, engine->version_requests());
  EXPECT_EQ(1, engine->connections());

  // Known from then on: the next stream does not ask.
  engine->expect(Reply::chunked(200, {"{}"}).then_close());
  EXPECT_EQ(StreamEnd::kEnded, run_stream(request, {200}, Silence::kLimited, ignore, error));
  EXPECT_EQ(1, engine->version_requests());
  EXPECT_EQ(2, engine->connections());

  // An engine too old fails the stream as it fails an exchange.
  forget_api_version();
  replace_engine("1.39");
  EXPECT_EQ(StreamEnd::kFailed, run_stream(request, {200}, Silence::kLimited, ignore, error));
  EXPECT_EQ(599, error.code);
  EXPECT_EQ("the Docker Engine speaks API version 1.39, older than 1.40, the oldest this library works with",
            error.message);
  EXPECT_TRUE(engine->requests().empty());
}

TEST(ApiVersionPrefix, GoesBeforeThePathUnlessThePathHasOne) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"GET /containers/json HTTP/1.1\r\n", "GET /v1.41/containers/json HTTP/1.1\r\n"},
      {"POST /containers/create?name=web HTTP/1.1\r\n", "POST /v1.41/containers/create?name=web HTTP/1.1\r\n"},
      {"GET /v1.24/containers/json HTTP/1.1\r\n", "GET /v1.24/containers/json HTTP/1.1\r\n"},
      {"GET /volumes HTTP/1.1\r\n", "GET /v1.41/volumes HTTP/1.1\r\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, with_api_version(c.text, "1.41"));
    // In place, in storage with room and in storage without.
    std::string roomy(c.text);
    roomy.reserve(roomy.size() + 64);
    const char* const storage = roomy.data();
    put_api_version(roomy, "1.41");
    EXPECT_EQ(c.expected, roomy);
    EXPECT_EQ(storage, roomy.data());
    std::string tight(c.text);
    tight.shrink_to_fit();
    put_api_version(tight, "1.41");
    EXPECT_EQ(c.expected, tight);
  }
}

}  // namespace
