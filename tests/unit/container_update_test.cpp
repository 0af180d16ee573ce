// Container::update and pause/unpause against the scripted fake engine: the
// exact requests, values refused before any request, and the profile that
// changes only when the engine took the change.

#include <gtest/gtest.h>
#include <json/reader.h>

#include <functional>
#include <string>
#include <vector>

#include "support/fake_engine.h"
#include "support/profile_dir.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/profile.h"

namespace {

using vaztest::Reply;

// Drives Container::update, pause and unpause against a fake engine and checks the requests sent,
// the DockerError and the stored profile. Each table row writes this profile afresh as "web",
// queues the replies in the order the requests should come, and then makes the call. A successful
// update must show up in the saved profile, while a refusal must leave it unchanged. Where an
// error object starts as 7, that value must survive a success, since the calls write to it on
// failure.
const char kProfile[] = R"({"id": "abc123", "image": "busybox:latest", "name": "web", "cpu_priority": 50,
  "memory_limit": 536870912})";

// An inspection whose memory and swap limit were set at creation.
std::string document(const std::string& memory_swap) {
  // The swap value is pasted in without quotes, so "-1" becomes the JSON number -1. Memory is 512
  // MiB, the same as memory_limit in kProfile.
  return R"({"Id": "abc123", "Name": "/web", "Image": "sha256:e4f9",
    "HostConfig": {"Memory": 536870912, "MemorySwap": )" + memory_swap + R"(},
    "State": {"Running": true, "Paused": false}})";
}

// Bodies are compared as parsed values, so spacing and the order of members do not matter.
Json::Value parse(const std::string& text) {
  Json::Value value;
  Json::Reader reader;
  EXPECT_TRUE(reader.parse(text, value, false)) << text;
  return value;
}

// The first blank line ends the request's head, and the 4 skips its "\r\n\r\n". The request must
// contain that blank line.
std::string body_of(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }
std::string line_of(const std::string& request) { return request.substr(0, request.find("\r\n")); }

// GoogleTest makes a new fixture for each test, but the rows of one test share its directory,
// which is why they write the profile again before the call.
class ContainerUpdate : public ::testing::Test {
 protected:
  vaztest::ProfileDir dir;
};

// Memory is the one change that needs an inspection first, because the new swap limit depends on
// the old one. The other changes go out in a single POST.
TEST_F(ContainerUpdate, SendsTheChangesAndSavesTheProfileToMatch) {
  struct Case {
    const char* what;
    Container::Update changes;
    std::string swap;           // the inspection's MemorySwap; empty: no inspection expected
    std::string body;           // the update body
    // Joined with blanks, as in "3221225472 50 no". A value the update did not touch keeps what
    // the profile had: 50 is its cpu_priority, and "no" is what a profile without a restart_policy
    // loads as.
    std::string profile_after;  // memory, shares, policy of the saved profile
  };
  Container::Update memory;
  // 3 GiB, which is 3 * 1024^3 and more than a signed 32-bit integer holds, so a narrowing on the
  // way to the body or the file would show.
  memory.memory_limit = 3221225472;
  Container::Update everything;
  everything.memory_limit = 3221225472;
  everything.cpu_shares = 1024;
  everything.restart_policy = std::string("on-failure:2");
  Container::Update shares_and_policy;
  shares_and_policy.cpu_shares = 2;
  shares_and_policy.restart_policy = std::string("no");
  // MemorySwap is the total of memory and swap. An old value above 0 becomes twice the new memory,
  // 2 * 3221225472 = 6442450944, because the old 1 GiB total would lie below the new memory limit
  // and Docker would refuse that. An old -1 or 0 is sent as -1.
  const std::vector<Case> cases = {
      {"3 GiB with a swap limit: twice that for memory and swap", memory, "1073741824",
       R"({"Memory": 3221225472, "MemorySwap": 6442450944})", "3221225472 50 no"},
      {"3 GiB with unlimited swap", memory, "-1", R"({"Memory": 3221225472, "MemorySwap": -1})",
       "3221225472 50 no"},
      {"3 GiB for a container without a limit, whose swap Docker takes as 0", memory, "0",
       R"({"Memory": 3221225472, "MemorySwap": -1})", "3221225472 50 no"},
      {"everything", everything, "1073741824",
       R"({"Memory": 3221225472, "MemorySwap": 6442450944, "CpuShares": 1024,
           "RestartPolicy": {"Name": "on-failure", "MaximumRetryCount": 2}})",
       "3221225472 1024 on-failure:2"},
      {"no memory: no inspection", shares_and_policy, "",
       R"({"CpuShares": 2, "RestartPolicy": {"Name": "no", "MaximumRetryCount": 0}})", "536870912 2 no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("web", kProfile);
    vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
    // The inspection is queued ahead of the update because it is asked for first. Without a memory
    // change it is not asked for, and queueing it would hand the update the wrong reply.
    if (!c.swap.empty()) engine.expect(Reply::with_status(200, document(c.swap)));
    engine.expect(Reply::with_status(200, R"({"Warnings": []})"));
    DockerError error{7, "untouched"};
    Container::update("web", c.changes, error);
    EXPECT_EQ(7, error.code) << error.message;
    const std::vector<std::string> requests = engine.requests();
    // Stops the test here when the count is wrong, since the lines below index into the requests.
    ASSERT_EQ(c.swap.empty() ? 1u : 2u, requests.size());
    if (!c.swap.empty()) {
      EXPECT_EQ("GET /v1.41/containers/web/json HTTP/1.1", line_of(requests[0]));
    }
    EXPECT_EQ("POST /v1.41/containers/web/update HTTP/1.1", line_of(requests.back()));
    EXPECT_NE(std::string::npos, requests.back().find("\r\nContent-Type: application/json\r\n"));
    EXPECT_EQ(parse(c.body), parse(body_of(requests.back())));
    const boost::shared_ptr<Profile> saved = Profile::load("web", false);
    ASSERT_TRUE(saved);
    // The engine's CpuShares are kept in the profile as cpu_priority, so the new shares are looked
    // for there.
    EXPECT_EQ(c.profile_after, std::to_string(saved->memory_limit) + " " + std::to_string(saved->cpu_priority) +
                                   " " + saved->restart_policy);
  }
}

// The error takes over the engine's status and its body word for word, whether the inspection or
// the update was refused.
TEST_F(ContainerUpdate, ARefusalLeavesTheProfileAsItWas) {
  struct Case {
    const char* what;
    Container::Update changes;
    std::vector<Reply> replies;
    int code;
    std::string message;
    // A failed inspection ends the update after 1 request; the POST is not tried.
    std::size_t requests;
  };
  // 4096 is above 0, so it passes the check made before any request, and it is left to the engine
  // to refuse it.
  Container::Update tiny;
  tiny.memory_limit = 4096;
  // No memory limit is set, so there is no inspection and the 404 answers the update itself.
  Container::Update policy;
  policy.restart_policy = std::string("always");
  const char kTooLow[] =
      R"({"message": "Cannot update container abc123: Minimum memory limit allowed is 6MB"})";
  const std::vector<Case> cases = {
      {"the engine refuses the limit", tiny,
       {Reply::with_status(200, document("-1")), Reply::with_status(500, kTooLow)}, 500, kTooLow, 2},
      {"the container is gone", policy, {Reply::with_status(404, R"({"message": "No such container: web"})")}, 404,
       R"({"message": "No such container: web"})", 1},
      {"the inspection fails", tiny, {Reply::with_status(500, "boom")}, 500, "boom", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("web", kProfile);
    vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
    for (const Reply& reply : c.replies) engine.expect(reply);
    DockerError error;
    Container::update("web", c.changes, error);
    EXPECT_EQ(c.code, error.code);
    EXPECT_EQ(c.message, error.message);
    EXPECT_EQ(c.requests, engine.requests().size());
    // Compares the file's text, so even a rewrite with the same values in another layout would
    // fail.
    EXPECT_EQ(kProfile, dir.read("web"));
  }
}

// Podman 4.3's Docker API has no update; its own API changes the limits.
TEST_F(ContainerUpdate, AnEngineWithoutTheEndpointGetsTheLimitsThroughItsOwnApi) {
  // A plain-text 404 stands for an endpoint the engine does not have. The last row answers with a
  // JSON 404 about the container, and there the update must not go on to the other API.
  const Reply missing = Reply::with_status(404, "Not Found", "text/plain; charset=utf-8");
  struct Case {
    const char* what;
    Container::Update changes;
    std::vector<Reply> replies;
    std::vector<std::string> lines;  // the request lines
    std::string podman_body;         // of the second update, when there is one
    int code;                        // 0: done
    std::string message;
  };
  Container::Update limits;
  limits.memory_limit = 3221225472;
  limits.cpu_shares = 2048;
  // The shares alone could be changed through the other API, but the policy could not. The update
  // then changes neither, so that it is not left half done.
  Container::Update policy;
  policy.cpu_shares = 2048;
  policy.restart_policy = std::string("always");
  const char kNoSuchContainer[] = R"({"cause": "no such container", "message": "no container with name web"})";
  // The second API nests its limits, with "limit" and "swap" under "memory" and "shares" under
  // "cpu". The swap rule is the same as for Docker: an old total of 1073741824 gives 6442450944
  // for 3 GiB. A policy that cannot be changed keeps the code 404 but gets a message of its own.
  const std::vector<Case> cases = {
      {"limits", limits,
       {Reply::with_status(200, document("1073741824")), missing, Reply::with_status(201, "\"abc123\"")},
       {"GET /v1.41/containers/web/json HTTP/1.1", "POST /v1.41/containers/web/update HTTP/1.1",
        "POST /v4.0.0/libpod/containers/web/update HTTP/1.1"},
       R"({"memory": {"limit": 3221225472, "swap": 6442450944}, "cpu": {"shares": 2048}})", 0, ""},
      {"a policy it cannot change: nothing is changed", policy, {missing},
       {"POST /v1.41/containers/web/update HTTP/1.1"}, "", 404,
       "the engine cannot change the restart policy of an existing container (its Docker API has no update)"},
      {"a missing container is no missing endpoint", policy, {Reply::with_status(404, kNoSuchContainer)},
       {"POST /v1.41/containers/web/update HTTP/1.1"}, "", 404, kNoSuchContainer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("web", kProfile);
    vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
    for (const Reply& reply : c.replies) engine.expect(reply);
    DockerError error;
    Container::update("web", c.changes, error);
    EXPECT_EQ(c.code, error.code) << error.message;
    EXPECT_EQ(c.message, error.message);
    std::vector<std::string> lines;
    for (const std::string& request : engine.requests()) lines.push_back(line_of(request));
    // Comparing the whole list checks the number and the order of the requests together.
    EXPECT_EQ(c.lines, lines);
    // The size is checked again because the comparison above does not stop the test, and the last
    // request would otherwise be missing or a different one.
    if (!c.podman_body.empty() && lines.size() == c.lines.size()) {
      EXPECT_EQ(parse(c.podman_body), parse(body_of(engine.requests().back())));
    }
    const boost::shared_ptr<Profile> saved = Profile::load("web", false);
    ASSERT_TRUE(saved);
    // Success through the second API must update the profile just as the Docker endpoint does;
    // otherwise 512 MiB and 50 shares are still there.
    EXPECT_EQ(c.code == 0 ? 3221225472 : 536870912, saved->memory_limit);
    EXPECT_EQ(c.code == 0 ? 2048 : 50, saved->cpu_priority);
  }
}

TEST_F(ContainerUpdate, ValuesOutOfRangeAreRefusedBeforeAnyRequest) {
  struct Case {
    const char* what;
    // Applied to an empty Update, so a row sets just the members it is about and the others stay
    // unset.
    std::function<void(Container::Update&)> fill;
    std::string message;  // empty: nothing to change, nothing sent, no failure
  };
  // The shares 1 and 262145 lie just outside the accepted range of 2 to 262144. Zero is refused
  // here for both limits, although Container::create takes a profile with both at 0.
  const std::vector<Case> cases = {
      {"nothing to change", [](Container::Update&) {}, ""},
      {"a zero limit, which the engine reads as none given", [](Container::Update& u) { u.memory_limit = 0; },
       "memory_limit 0 is not above 0"},
      {"a negative limit", [](Container::Update& u) { u.memory_limit = -1; }, "memory_limit -1 is not above 0"},
      {"shares of 1", [](Container::Update& u) { u.cpu_shares = 1; },
       "cpu_shares 1 is outside the CPU shares the engine takes (2 to 262144)"},
      {"shares of 0", [](Container::Update& u) { u.cpu_shares = 0; },
       "cpu_shares 0 is outside the CPU shares the engine takes (2 to 262144)"},
      {"shares above the range", [](Container::Update& u) { u.cpu_shares = 262145; },
       "cpu_shares 262145 is outside the CPU shares the engine takes (2 to 262144)"},
      {"an unknown policy, with good values beside it",
       [](Container::Update& u) {
         // 1 GiB, a good value. The bad policy beside it must stop the whole update, including the
         // inspection that a memory limit would otherwise bring.
         u.memory_limit = 1 << 30;
         u.restart_policy = std::string("sometimes");
       },
       "restart_policy \"sometimes\" is not a restart policy (no, always, unless-stopped, on-failure or "
       "on-failure:N)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("web", kProfile);
    vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
    Container::Update changes;
    c.fill(changes);
    DockerError error{7, "untouched"};
    Container::update("web", changes, error);
    if (c.message.empty()) {
      EXPECT_EQ(7, error.code);
    } else {
      // 599 marks a refusal made before any request, unlike 404 or 500, which come from the
      // engine's replies.
      EXPECT_EQ(599, error.code);
      EXPECT_EQ(c.message, error.message);
    }
    EXPECT_TRUE(engine.requests().empty());
    EXPECT_EQ(kProfile, dir.read("web"));
  }
}

// Both commands post to the engine without consulting the profile's state: the second call is sent
// as well, and it is the engine that refuses it.
TEST_F(ContainerUpdate, PauseAndUnpauseAreLifecycleCommands) {
  struct Case {
    const char* what;
    // Holds a reference to the caller's DockerError, so a failure inside the call is visible in
    // the object the test passed.
    std::function<void(boost::optional<DockerError&>)> run;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"pause", [](boost::optional<DockerError&> e) { Container::pause("web", e); },
       "POST /v1.41/containers/web/pause HTTP/1.1"},
      {"unpause", [](boost::optional<DockerError&> e) { Container::unpause("web", e); },
       "POST /v1.41/containers/web/unpause HTTP/1.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("web", kProfile);
    vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
    // The first reply is a success without a body, the second a conflict; one engine serves both
    // calls in this order.
    engine.expect(Reply::with_status(204));
    engine.expect(Reply::with_status(409, R"({"message": "Container web is not paused"})"));
    DockerError done{7, "untouched"};
    c.run(done);
    EXPECT_EQ(7, done.code);
    DockerError refused;
    c.run(refused);
    EXPECT_EQ(409, refused.code);
    EXPECT_EQ(R"({"message": "Container web is not paused"})", refused.message);
    ASSERT_EQ(2u, engine.requests().size());
    // Checks the complete request, so an extra header or a body would fail. The explicit
    // Content-Length of 0 is part of what is expected.
    EXPECT_EQ(c.line + "\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n", engine.requests()[0]);
    EXPECT_EQ(kProfile, dir.read("web"));
  }
}

}  // namespace
