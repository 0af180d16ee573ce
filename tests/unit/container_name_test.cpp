// The one check of container names: every operation that takes one refuses
// what the engine cannot name (an empty name would address the engine's
// whole collection, a "/" another path) before any request.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_engine.h"
#include "support/profile_dir.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/exec.h"
#include "vazivedereziv/profile.h"

namespace {

// An optional of a reference copies nothing: what an operation writes through it lands in the
// DockerError the test passed in.
typedef boost::optional<DockerError&> ErrorArg;

// One row of the table below. run hides the differing signatures, so that the test can call each
// operation with just a name and an error record.
struct Operation {
  const char* what;
  std::function<void(const std::string&, ErrorArg)> run;
};

// The list is built at the first call and then shared. An operation that takes a container name
// and is added to the library needs a row here, or its name check goes untested.
const std::vector<Operation>& operations() {
  static const std::vector<Operation> kOperations = {
      {"inspect", [](const std::string& n, ErrorArg e) { Container::inspect(n, e); }},
      {"load", [](const std::string& n, ErrorArg e) { Container::load(n, e); }},
      {"to_profile", [](const std::string& n, ErrorArg e) { Container::to_profile(n, e); }},
      {"start", [](const std::string& n, ErrorArg e) { Container::start(n, e); }},
      {"stop", [](const std::string& n, ErrorArg e) { Container::stop(n, e); }},
      {"restart", [](const std::string& n, ErrorArg e) { Container::restart(n, e); }},
      {"kill", [](const std::string& n, ErrorArg e) { Container::kill(n, e); }},
      {"rename", [](const std::string& n, ErrorArg e) { Container::rename(n, "web2", e); }},
      {"remove", [](const std::string& n, ErrorArg e) { Container::remove(n, e); }},
      {"logs",
       [](const std::string& n, ErrorArg e) {
         // The callback just completes the signature. The name is refused before there is any
         // output to pass on.
         Container::logs(n, LogOptions(), [](StdStream, const std::string&) { return true; }, e);
       }},
      {"stats", [](const std::string& n, ErrorArg e) { Container::stats(n, e); }},
      {"wait", [](const std::string& n, ErrorArg e) { Container::wait(n, e); }},
      {"exec",
       [](const std::string& n, ErrorArg e) {
         // A command is set so that an empty one cannot be the reason for the refusal; the name
         // has to be.
         ExecOptions options;
         options.cmd = {"true"};
         Exec::run(n, options, [](StdStream, const std::string&) { return true; }, e);
       }},
      {"terminal",
       [](const std::string& n, ErrorArg e) {
         ExecOptions options;
         options.cmd = {"sh"};
         Exec::terminal(n, options, 24, 80, e);
       }},
      {"create",
       [](const std::string& n, ErrorArg e) {
         // create takes the name from the profile, not as an argument. The image is filled in so
         // that the name is the one thing wrong.
         Profile profile;
         profile.name = n;
         profile.image = "busybox:latest";
         Container::create(profile, e);
       }},
  };
  return kOperations;
}

TEST(ContainerName, EveryOperationRefusesWhatTheEngineCannotName) {
  // Only "/web" gets the added hint, since what follows its slash would be a valid name. For "/"
  // and "//web" removing one slash would not help, so they get the plain text.
  const struct {
    std::string name;
    std::string message;
  } cases[] = {
      {"", "not a container name or id: \"\""},
      {"/", "not a container name or id: \"/\""},
      {"/web", "not a container name or id: \"/web\" (a name is given without the engine's leading \"/\")"},
      {"//web", "not a container name or id: \"//web\""},
      {"a/b", "not a container name or id: \"a/b\""},
      {"../x", "not a container name or id: \"../x\""},
      {".web", "not a container name or id: \".web\""},
      {"-web", "not a container name or id: \"-web\""},
      {"_web", "not a container name or id: \"_web\""},
      {"we b", "not a container name or id: \"we b\""},
      {"a:b", "not a container name or id: \"a:b\""},
      {"caf\xc3\xa9", "not a container name or id: \"caf\xc3\xa9\""},
  };
  vaztest::ProfileDir dir;
  // One engine without any scripted reply serves all combinations, and its request list is checked
  // once at the end. Here 12 names meet 15 operations, less the create without a name.
  vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
  for (const auto& entry : cases) {
    for (const Operation& operation : operations()) {
      // A create without a name leaves the name to the engine (below).
      if (entry.name.empty() && std::string(operation.what) == "create") continue;
      SCOPED_TRACE(std::string(operation.what) + " of \"" + entry.name + "\"");
      DockerError error;
      operation.run(entry.name, error);
      EXPECT_EQ(599, error.code);
      EXPECT_EQ(entry.message, error.message);
    }
    // check_name called directly must give the same text as the operations do.
    DockerError checked;
    EXPECT_FALSE(Container::check_name(entry.name, checked));
    EXPECT_EQ(entry.message, checked.message);
  }
  EXPECT_TRUE(engine.requests().empty());
  // A refused name leaves no profile file either, not even through to_profile or the commands that
  // adopt a container.
  EXPECT_TRUE(dir.entries().empty());
}

TEST(ContainerName, NamesAndIdsPass) {
  // The shortest names are a single letter or digit, the longest entry has the 64 characters of a
  // full container id, and dot, underscore and hyphen are fine after the first character.
  for (const std::string& name : std::vector<std::string>{"web", "w", "0", "Web_1.2-x", "4f2a9c", std::string(64, 'f')}) {
    SCOPED_TRACE(name);
    DockerError error{7, "untouched"};
    EXPECT_TRUE(Container::check_name(name, error));
    EXPECT_EQ(7, error.code);
  }
  // A create without a name leaves the name to the engine.
  vaztest::ProfileDir dir;
  vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
  // A 404 ends the creation after one request, so no inspection of a new container has to be
  // scripted.
  engine.expect(vaztest::Reply::with_status(404, "{\"message\":\"No such image\"}"));
  Profile profile;
  profile.image = "busybox:latest";
  DockerError error;
  EXPECT_FALSE(Container::create(profile, error));
  EXPECT_EQ(404, error.code);
  ASSERT_EQ(1u, engine.requests().size());
  // Found at position 0, the text is the start of the request, and the space right after "create"
  // shows that no name parameter was sent.
  EXPECT_EQ(0u, engine.requests()[0].find("POST /v1.41/containers/create HTTP/1.1\r\n"));
}

}  // namespace
