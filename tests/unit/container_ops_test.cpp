// Container queries, lifecycle commands, creation and adoption against the
// scripted fake engine: the exact requests, and what each failure leaves in
// the error record and the profile directory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/fake_engine.h"
#include "support/log_capture.h"
#include "support/profile_dir.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/profile.h"

namespace {

using vaztest::Reply;
typedef boost::optional<DockerError&> ErrorArg;

// An engine inspection document of a stopped container made with the docker
// command: privileged, with an environment and one published port.
const char kWebDocument[] = R"({
  "Id": "abc123", "Name": "/web", "Image": "sha256:e4f9", "Path": "sleep",
  "Created": "2020-01-02T03:04:05.123456789Z",
  "Config": {"Env": ["A=1", "PATH=/bin"], "Image": "busybox:latest"},
  "HostConfig": {"Privileged": true, "PublishAllPorts": false,
                 "PortBindings": {"80/tcp": [{"HostIp": "", "HostPort": "8080"}]}},
  "State": {"Running": false, "Paused": false, "Restarting": false, "ExitCode": 0, "Pid": 0}
})";

// A profile file with only the three members a profile needs.
std::string minimal_profile(const std::string& name) {
  // The name is pasted in without escaping, so callers must pass names that need none in JSON.
  return "{\"id\": \"abc123\", \"image\": \"busybox:latest\", \"name\": \"" + name + "\"}";
}

// Text that does not parse is reported with the text itself, but the function still returns: an
// ASSERT cannot be used where a value is returned. The false tells the reader not to collect
// comments.
Json::Value parse(const std::string& text) {
  Json::Value value;
  Json::Reader reader;
  EXPECT_TRUE(reader.parse(text, value, false)) << text;
  return value;
}

// For a text without a line end, find gives npos and substr then returns the text whole.
std::string first_line(const std::string& request) {
  return request.substr(0, request.find("\r\n"));
}

// The first lines of the requests the engine has received so far, which is enough where a test is
// about which requests were sent and in what order.
std::vector<std::string> request_lines(const vaztest::FakeEngine& engine) {
  std::vector<std::string> lines;
  for (const std::string& request : engine.requests()) lines.push_back(first_line(request));
  return lines;
}

// A reply that never comes: the engine closes the connection at once.
Reply no_reply() { return Reply::with_status(200, "{}").close_after(0); }
// The record's text for no_reply().
const char kNoReply[] = "the Docker Engine closed the connection before its reply was complete";

// The request a header-less command with an empty body sends.
std::string bare_request(const std::string& line) {
  // Ends in an empty line with nothing behind it. start is not covered by this, since it also
  // sends a Content-Type.
  return line + "\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n";
}

// One lifecycle command in a form the tests can loop over. The unpause test picks its commands by
// the text of what, so changing "stop" or "restart" there would silently drop them from it.
struct Command {
  const char* what;
  std::function<void(const std::string&, ErrorArg)> run;
  // The request line it sends for the container web.
  std::string line;
};

// The commands the failure tests run through. The lines are written out for the name web, so a
// test that uses them must call run with that name.
const std::vector<Command>& commands() {
  static const std::vector<Command> kCommands = {
      {"start", [](const std::string& n, ErrorArg e) { Container::start(n, e); },
       "POST /v1.41/containers/web/start HTTP/1.1"},
      {"stop", [](const std::string& n, ErrorArg e) { Container::stop(n, e); },
       "POST /v1.41/containers/web/stop?t=10 HTTP/1.1"},
      {"restart", [](const std::string& n, ErrorArg e) { Container::restart(n, e); },
       "POST /v1.41/containers/web/restart?t=10 HTTP/1.1"},
      {"kill", [](const std::string& n, ErrorArg e) { Container::kill(n, e); },
       "POST /v1.41/containers/web/kill HTTP/1.1"},
      {"rename", [](const std::string& n, ErrorArg e) { Container::rename(n, "web2", e); },
       "POST /v1.41/containers/web/rename?name=web2 HTTP/1.1"},
      {"remove", [](const std::string& n, ErrorArg e) { Container::remove(n, e); },
       "DELETE /v1.41/containers/web?force=1 HTTP/1.1"},
  };
  return kCommands;
}

// Each test starts with its own profile directory. Tests that loop over cases have to clear it
// themselves between the cases.
class ContainerOps : public ::testing::Test {
 protected:
  vaztest::ProfileDir dir;
};

// ---------------------------------------------------------------- commands

struct RequestCase {
  // Unlike Command, a case here fixes the container's name and the arguments inside run, and
  // expected is the complete request and not just its first line.
  const char* what;
  std::function<void(ErrorArg)> run;
  std::string profile;  // the name whose profile file exists
  std::string expected;
};

TEST_F(ContainerOps, CommandsSendExactlyTheirRequest) {
  // The new name of a rename goes into the query percent-encoded with lower-case hex digits:
  // "a/b&c=d" becomes a%2fb%26c%3dd, so its "&" and "=" cannot start another parameter. It is not
  // held to the rule for container names; "a/b&c=d" is sent and left for the engine to judge.
  const std::vector<RequestCase> cases = {
      {"start carries the content type", [](ErrorArg e) { Container::start("web", e); }, "web",
       "POST /v1.41/containers/web/start HTTP/1.1\r\nContent-Type: application/json\r\n"
       "Host: localhost\r\nContent-Length: 0\r\n\r\n"},
      {"stop waits 10 s", [](ErrorArg e) { Container::stop("web", e); }, "web",
       bare_request("POST /v1.41/containers/web/stop?t=10 HTTP/1.1")},
      {"restart waits 10 s", [](ErrorArg e) { Container::restart("web", e); }, "web",
       bare_request("POST /v1.41/containers/web/restart?t=10 HTTP/1.1")},
      {"kill", [](ErrorArg e) { Container::kill("web", e); }, "web",
       bare_request("POST /v1.41/containers/web/kill HTTP/1.1")},
      {"rename encodes the new name", [](ErrorArg e) { Container::rename("web", "web 2", e); },
       "web", bare_request("POST /v1.41/containers/web/rename?name=web%202 HTTP/1.1")},
      {"rename encodes reserved characters",
       [](ErrorArg e) { Container::rename("web", "a/b&c=d", e); }, "web",
       bare_request("POST /v1.41/containers/web/rename?name=a%2fb%26c%3dd HTTP/1.1")},
      {"remove is a forced DELETE without suffix", [](ErrorArg e) { Container::remove("web", e); },
       "web", bare_request("DELETE /v1.41/containers/web?force=1 HTTP/1.1")},
      {"a name's marks stay as they are in the path", [](ErrorArg e) { Container::kill("my_web.1-x", e); },
       "my_web.1-x", bare_request("POST /v1.41/containers/my_web.1-x/kill HTTP/1.1")},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.what);
    vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
    // The file has to exist before the command runs. Without it the command would first inspect
    // the container in order to adopt it, and that request would take the one scripted reply.
    dir.write(c.profile, minimal_profile(c.profile));
    // 204 is the answer these commands take as success; the failure cases below show that 200 and
    // 304 are not.
    engine.expect(Reply::with_status(204));
    DockerError error{7, "untouched"};
    c.run(error);
    EXPECT_EQ(std::vector<std::string>{c.expected}, engine.requests());
    EXPECT_EQ(7, error.code);
    EXPECT_EQ("untouched", error.message);
    // No command changes the profile file, rename and remove included.
    EXPECT_EQ(minimal_profile(c.profile), dir.read(c.profile));
    // The directory holds that one file and no other, so rename has not made a second profile
    // under the new name.
    EXPECT_EQ(std::vector<std::string>{c.profile + ".config"}, dir.entries());
    // The cases use different names, and a file left from one would show up in the directory
    // listing of the next.
    dir.remove_directory();
    dir.create_directory();
  }
}

// A way for a command to fail, independent of which command it is. The tests run setup anew for
// each command, and an empty sent means that the failure comes before any request.
struct FailureCase {
  const char* what;
  // Writes the profile file (if any) and scripts the engine.
  std::function<void(const vaztest::ProfileDir&, vaztest::FakeEngine&)> setup;
  uint16_t code;
  std::string message;
  // Request lines sent; "COMMAND" stands for the command's own line.
  std::vector<std::string> sent;
};

// The inspection a command sends first when web has no profile file yet. Its presence in sent
// tells a failed adoption from a failed command.
const char kInspectLine[] = "GET /v1.41/containers/web/json HTTP/1.1";
const char kNoSuchContainer[] = "{\"message\":\"No such container: web\"}";

// The cases follow a command's path. The first two stop at the profile file, the next two at the
// inspection for the adoption, and the rest at the command itself. Failures found locally give
// 599, a connection without a complete reply gives 0, and otherwise the code is the engine's
// status.
std::vector<FailureCase> failure_cases() {
  // The setups below capture this lambda by value. They are called after this function has
  // returned, when a reference to it would dangle.
  const auto with_profile = [](const vaztest::ProfileDir& d) {
    d.write("web", minimal_profile("web"));
  };
  return {
      {"profile file that does not load",
       [](const vaztest::ProfileDir& d, vaztest::FakeEngine&) { d.write("web", "{\"id\": "); },
       599,
       "profile load error",
       {}},
      {"profile file without a name",
       [](const vaztest::ProfileDir& d, vaztest::FakeEngine&) {
         // Valid JSON, but without the name a profile needs. It ends like a file that cannot be
         // parsed, and the command does not try to adopt the container in its place.
         d.write("web", R"({"id": "abc123", "image": "busybox:latest"})");
       },
       599,
       "profile load error",
       {}},
      {"unknown container",
       [](const vaztest::ProfileDir&, vaztest::FakeEngine& e) {
         // No file is written, so the command turns to adoption. The 404 ends it there, and the
         // command's own request is not sent.
         e.expect(Reply::with_status(404, kNoSuchContainer));
       },
       404,
       kNoSuchContainer,
       {kInspectLine}},
      {"no reply to the inspection",
       [](const vaztest::ProfileDir&, vaztest::FakeEngine& e) { e.expect(no_reply()); },
       0,
       kNoReply,
       {kInspectLine}},
      {"conflict",
       [with_profile](const vaztest::ProfileDir& d, vaztest::FakeEngine& e) {
         with_profile(d);
         e.expect(Reply::with_status(409, "{\"message\":\"conflict\"}"));
       },
       409,
       "{\"message\":\"conflict\"}",
       {"COMMAND"}},
      {"not modified",
       [with_profile](const vaztest::ProfileDir& d, vaztest::FakeEngine& e) {
         with_profile(d);
         // A 304 counts as a failure. It has no body, so the message becomes empty, and the text
         // that was in the record does not survive.
         e.expect(Reply::with_status(304));
       },
       304,
       "",
       {"COMMAND"}},
      {"200 is not 204",
       [with_profile](const vaztest::ProfileDir& d, vaztest::FakeEngine& e) {
         with_profile(d);
         // Any status but 204 is reported as it is, success codes included, with the body as the
         // message.
         e.expect(Reply::with_status(200, "{}"));
       },
       200,
       "{}",
       {"COMMAND"}},
      {"no reply to the command",
       [with_profile](const vaztest::ProfileDir& d, vaztest::FakeEngine& e) {
         with_profile(d);
         e.expect(no_reply());
       },
       0,
       kNoReply,
       {"COMMAND"}},
  };
}

std::vector<std::string> expected_lines(const FailureCase& c, const Command& command) {
  // Works on a copy, since the same case is used again for the next command and must keep its
  // "COMMAND" placeholder.
  std::vector<std::string> lines = c.sent;
  for (std::string& line : lines) {
    if (line == "COMMAND") line = command.line;
  }
  return lines;
}

// Runs the full cross of cases and commands, with a fresh engine for each pair. What goes wrong
// must look the same whichever command met it.
TEST_F(ContainerOps, CommandFailuresFillTheRecord) {
  for (const FailureCase& c : failure_cases()) {
    for (const Command& command : commands()) {
      SCOPED_TRACE(std::string(c.what) + " / " + command.what);
      vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
      // Must come before the command: it writes the profile file and queues the reply the command
      // is about to need.
      c.setup(dir, engine);
      DockerError error{7, "untouched"};
      command.run("web", error);
      EXPECT_EQ(c.code, error.code);
      EXPECT_EQ(c.message, error.message);
      EXPECT_EQ(expected_lines(c, command), request_lines(engine));
      // A failed adoption leaves no profile behind.
      if (c.sent.size() == 1 && c.sent[0] == kInspectLine) {
        // This concerns the two cases that stop at the inspection. Nothing may be left, since a
        // half-made file would be taken for a stored profile by the next command.
        EXPECT_TRUE(dir.entries().empty());
      }
      // Removing and recreating the directory gives the next command the same start. A file left
      // behind would keep an adoption case from asking the engine.
      dir.remove_directory();
      dir.create_directory();
    }
  }
}

// The same failures with no error record to fill. The commands must send the same requests, and
// neither throw nor write to the log in its place.
TEST_F(ContainerOps, CommandFailuresWithoutRecordAreSilent) {
  for (const FailureCase& c : failure_cases()) {
    for (const Command& command : commands()) {
      SCOPED_TRACE(std::string(c.what) + " / " + command.what);
      vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
      c.setup(dir, engine);
      // Opened after the setup, so it holds what the command logs and nothing from the
      // preparation.
      vaztest::LogCapture log;
      command.run("web", boost::none);
      EXPECT_EQ(expected_lines(c, command), request_lines(engine));
      // front() is safe from an empty list here: GoogleTest evaluates the streamed part only when
      // the check has failed, and then there is a text.
      EXPECT_TRUE(log.texts().empty()) << log.texts().front();
      dir.remove_directory();
      dir.create_directory();
    }
  }
}

// Stop and restart of a paused container that the engine refuses (Podman's
// 500): unpaused, then asked again; the record holds what the last step
// that failed answered, the first refusal where the unpause fails.
TEST_F(ContainerOps, StopAndRestartUnpauseAPausedContainerTheEngineRefuses) {
  // 15 is the length of the text "Paused": false with its quotes. Should kWebDocument be respaced,
  // find would give npos and replace would throw, so the mismatch cannot pass unnoticed.
  const std::string paused = std::string(kWebDocument).replace(std::string(kWebDocument).find("\"Paused\": false"),
                                                               15, "\"Paused\": true");
  const char kRefused[] = "{\"message\":\"container state improper\"}";
  const char kUnpauseLine[] = "POST /v1.41/containers/web/unpause HTTP/1.1";
  // replies are handed out in order, one per request, so replies and sent have the same length in
  // each case.
  struct Case {
    const char* what;
    std::vector<Reply> replies;
    uint16_t code;
    std::string message;
    std::vector<std::string> sent;  // "COMMAND" for the command's own line
  };
  // Where the recovery works, the record keeps its 7: the first 500 is not left behind in it.
  // Where it does not, the inspection's 404 and the unpause's "cannot thaw" are not reported,
  // while the answer of the repeated command is.
  const std::vector<Case> cases = {
      {"paused: unpaused and stopped",
       {Reply::with_status(500, kRefused), Reply::with_status(200, paused), Reply::with_status(204),
        Reply::with_status(204)},
       7, "untouched", {"COMMAND", kInspectLine, kUnpauseLine, "COMMAND"}},
      {"not paused: the refusal stands",
       {Reply::with_status(500, kRefused), Reply::with_status(200, kWebDocument)},
       500, kRefused, {"COMMAND", kInspectLine}},
      {"the unpause fails: the first refusal stands",
       {Reply::with_status(500, kRefused), Reply::with_status(200, paused),
        Reply::with_status(500, "{\"message\":\"cannot thaw\"}")},
       500, kRefused, {"COMMAND", kInspectLine, kUnpauseLine}},
      {"the second command fails: its answer",
       {Reply::with_status(500, kRefused), Reply::with_status(200, paused), Reply::with_status(204),
        Reply::with_status(500, "{\"message\":\"again\"}")},
       500, "{\"message\":\"again\"}", {"COMMAND", kInspectLine, kUnpauseLine, "COMMAND"}},
      {"no inspection: the refusal stands",
       {Reply::with_status(500, kRefused), Reply::with_status(404, kNoSuchContainer)},
       500, kRefused, {"COMMAND", kInspectLine}},
  };
  for (const Command& command : commands()) {
    // The other commands do not belong to this recovery, so the table is filtered by name.
    if (std::string(command.what) != "stop" && std::string(command.what) != "restart") continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " / " + command.what);
      vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
      // With the file in place the command's own request comes first, so the inspection in sent is
      // the question whether the container is paused and not an adoption. Writing the same file
      // again for each case makes clearing the directory unnecessary.
      dir.write("web", minimal_profile("web"));
      for (const Reply& reply : c.replies) engine.expect(reply);
      DockerError error{7, "untouched"};
      command.run("web", error);
      EXPECT_EQ(c.code, error.code);
      EXPECT_EQ(c.message, error.message);
      // A copy, because the case is used for both stop and restart and keeps its placeholder for
      // the second.
      std::vector<std::string> sent = c.sent;
      for (std::string& line : sent) {
        if (line == "COMMAND") line = command.line;
      }
      EXPECT_EQ(sent, request_lines(engine));
    }
  }
}

// While stop waits for a reply that is held back for 800 ms, a second thread tries to lock the
// profile file. Waiting for the request first makes sure the attempt falls into that time.
TEST_F(ContainerOps, CommandKeepsTheProfileLockedUntilTheEngineAnswers) {
  vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
  dir.write("web", minimal_profile("web"));
  engine.expect(Reply::with_status(204).delay(800));
  // A plain bool will do: the thread writes it, and the test reads it after join, which orders the
  // two.
  bool locked_meanwhile = false;
  std::thread other([&] {
    // An ASSERT in here leaves just the thread's function. The flag then stays false and the check
    // after join fails as well.
    ASSERT_TRUE(engine.wait_for_requests(1, 3000));
    // flock belongs to the open file description and not to the process. A separate open is what
    // lets the test collide with a lock held by its own process.
    const int fd = open(dir.file("web").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Even a shared lock is refused, so the one held must be exclusive. LOCK_NB makes flock return
    // at once, and EWOULDBLOCK tells a held lock from any other failure; errno has to be read
    // before close can change it.
    locked_meanwhile = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
  });
  Container::stop("web");
  // Must come before the flag is read, and also before the thread object goes out of scope, as
  // destroying a joinable thread ends the program.
  other.join();
  EXPECT_TRUE(locked_meanwhile);
  // Released afterwards.
  const int fd = open(dir.file("web").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // An exclusive lock is granted only if nobody holds any lock on the file, so this also excludes
  // a shared one left behind.
  EXPECT_EQ(0, flock(fd, LOCK_EX | LOCK_NB));
  close(fd);
}

// ---------------------------------------------------------------- adoption

TEST_F(ContainerOps, FirstCommandAdoptsTheContainer) {
  vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
  // There is no profile file, so the command needs two replies: the document for the adoption,
  // then the answer to the start itself.
  engine.expect(Reply::with_status(200, kWebDocument));
  engine.expect(Reply::with_status(204));
  DockerError error{7, "untouched"};
  Container::start("web", error);
  EXPECT_EQ(7, error.code);
  // One inspection serves the record and the profile.
  EXPECT_EQ((std::vector<std::string>{kInspectLine, "POST /v1.41/containers/web/start HTTP/1.1"}),
            request_lines(engine));

  // The raw text is kept besides the parsed form, so that the end of the test can show the second
  // command left the file byte for byte as it was.
  const std::string text = dir.read("web");
  const Json::Value file = parse(text);
  EXPECT_EQ("abc123", file["id"].asString());
  // The profile's image is the digest from the top-level Image, not the "busybox:latest" of
  // Config.Image.
  EXPECT_EQ("sha256:e4f9", file["image"].asString());
  EXPECT_EQ("web", file["name"].asString());
  EXPECT_TRUE(file["priviledged"].asBool());
  EXPECT_FALSE(file["enable_publish_all_ports"].asBool());
  // This and the next three values are defaults: the document has no members for them. Its Path
  // "sleep" does not become cmd, which stays empty.
  EXPECT_FALSE(file["is_package"].asBool());
  EXPECT_EQ(50, file["cpu_priority"].asInt());
  EXPECT_EQ(0, file["memory_limit"].asInt());
  EXPECT_EQ("", file["cmd"].asString());
  // "A=1" is split into key and value, and the document's order of the entries is kept.
  EXPECT_EQ(parse(R"([{"key": "A", "value": "1"}, {"key": "PATH", "value": "/bin"}])"),
            file["env_variables"]);
  // The key "80/tcp" is taken apart into port and protocol, and the text "8080" becomes a number.
  EXPECT_EQ(parse(R"([{"container_port": 80, "host_port": 8080, "type": "tcp"}])"),
            file["port_bindings"]);

  // The second command finds the file and only loads it.
  engine.expect(Reply::with_status(204));
  Container::kill("web", error);
  EXPECT_EQ(7, error.code);
  ASSERT_EQ(3u, engine.requests().size());
  EXPECT_EQ("POST /v1.41/containers/web/kill HTTP/1.1", first_line(engine.requests()[2]));
  EXPECT_EQ(text, dir.read("web"));
}

TEST_F(ContainerOps, AdoptionByIdNamesTheFileAfterTheContainer) {
  vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
  // The document says Name "/web" while the caller gives the id, which is what makes the two
  // distinguishable in the requests and in the file name.
  engine.expect(Reply::with_status(200, kWebDocument));
  engine.expect(Reply::with_status(204));
  Container::stop("abc123");
  // The inspection and the command go by the text the caller gave.
  EXPECT_EQ((std::vector<std::string>{"GET /v1.41/containers/abc123/json HTTP/1.1",
                                      "POST /v1.41/containers/abc123/stop?t=10 HTTP/1.1"}),
            request_lines(engine));
  // The file is named after the document's Name without its slash, so the same container adopted
  // by id or by name ends up with one profile.
  EXPECT_EQ(std::vector<std::string>{"web.config"}, dir.entries());
  EXPECT_EQ("abc123", parse(dir.read("web"))["id"].asString());
}

TEST_F(ContainerOps, ToProfileOfAStoredProfileSendsNothing) {
  vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
  // cmd is "top" in this file alone. Finding it in the result shows that the profile was loaded
  // and not rebuilt from an inspection.
  dir.write("web", R"({"id": "abc123", "image": "busybox:latest", "name": "web", "cmd": "top"})");
  DockerError error{7, "untouched"};
  const boost::shared_ptr<Profile> profile = Container::to_profile("web", error);
  ASSERT_TRUE(profile);
  EXPECT_EQ("top", profile->cmd);
  // The returned profile still holds its locked file, and others have to wait for it until the
  // last pointer to the profile is gone.
  EXPECT_TRUE(profile->locked_file);
  EXPECT_EQ(7, error.code);
  EXPECT_TRUE(engine.requests().empty());
}

TEST_F(ContainerOps, ToProfileOfNothingKnown) {
  // The default argument must behave like a record that is passed in: a null pointer, one request
  // and no file. Just the reporting differs.
  for (const bool with_record : {true, false}) {
    SCOPED_TRACE(with_record ? "with record" : "without record");
    vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
    engine.expect(Reply::with_status(404, kNoSuchContainer));
    DockerError error;
    const boost::shared_ptr<Profile> profile =
        with_record ? Container::to_profile("web", error) : Container::to_profile("web");
    EXPECT_FALSE(profile);
    if (with_record) {
      EXPECT_EQ(404, error.code);
      EXPECT_EQ(kNoSuchContainer, error.message);
    }
    EXPECT_EQ(std::vector<std::string>{kInspectLine}, request_lines(engine));
    EXPECT_TRUE(dir.entries().empty());
  }
}

TEST_F(ContainerOps, ProfileCreateAfterAFailedInspectionSavesDefaults) {
  vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
  engine.expect(Reply::with_status(404, kNoSuchContainer));
  // Building a Container from a parsed document asks the engine nothing. The single request
  // counted below is made by Profile::create itself.
  const Container container(parse(kWebDocument));
  boost::shared_ptr<Profile> profile = Profile::create(container);
  ASSERT_TRUE(profile);
  EXPECT_EQ(std::vector<std::string>{kInspectLine}, request_lines(engine));
  profile.reset();  // flushes and releases the file

  // The file may be read only after the reset above, which is what writes the profile out.
  const Json::Value file = parse(dir.read("web"));
  EXPECT_EQ("abc123", file["id"].asString());
  EXPECT_EQ("sha256:e4f9", file["image"].asString());
  EXPECT_EQ("web", file["name"].asString());
  // The document in hand says Privileged true, yet the file says false. Id, image and name come
  // from the Container, while the remaining settings would have come from the inspection that
  // failed.
  EXPECT_FALSE(file["priviledged"].asBool());
  EXPECT_EQ(50, file["cpu_priority"].asInt());
  // Environment and ports are left out of the file, not written as empty lists.
  EXPECT_FALSE(file.isMember("env_variables"));
  EXPECT_FALSE(file.isMember("port_bindings"));
}

// ---------------------------------------------------------------- queries

TEST_F(ContainerOps, InspectAndLoadRequestAndResult) {
  vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
  engine.expect(Reply::with_status(200, kWebDocument));
  // load is answered with 201 and inspect with 200; both statuses are taken.
  engine.expect(Reply::with_status(201, kWebDocument));
  DockerError error{7, "untouched"};
  // inspect returns the document as it was parsed. It does not compare the name asked for,
  // my_web.1, with the "/web" in the reply.
  EXPECT_EQ(parse(kWebDocument), Container::inspect("my_web.1", error));
  const boost::shared_ptr<Container> record = Container::load("web", error);
  ASSERT_TRUE(record);
  EXPECT_EQ("abc123", record->id);
  EXPECT_EQ("web", record->name);
  EXPECT_EQ(7, error.code);
  EXPECT_EQ(
      (std::vector<std::string>{
          "GET /v1.41/containers/my_web.1/json HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n",
          "GET /v1.41/containers/web/json HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n"}),
      engine.requests());
}

// reply is queued twice in the test, once for inspect and once for load, and both must report the
// same code and message.
struct QueryFailure {
  const char* what;
  Reply reply;
  uint16_t code;
  std::string message;
};

// Called by exit() after the main thread's own objects are destroyed, as
// a caller's static destructor or exit handler may call the library.
void inspect_at_exit() {
  // The error has to be checked in here, because no code of the test runs after the handler. The
  // outcome leaves the process as its exit status.
  DockerError error;
  Container::inspect("web", error);
  // _exit ends the process without running further handlers. Calling exit() again from inside a
  // handler would be undefined.
  _exit(error.code == 404 && error.message == kNoSuchContainer ? 0 : 1);
}

TEST_F(ContainerOps, InspectStillWorksFromAnExitHandler) {
  vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
  // Two replies for one child: the first for the inspection in its body, the second for the one in
  // the exit handler. The child shares the socket path and needs no engine of its own.
  engine.expect(Reply::with_status(404, kNoSuchContainer));
  engine.expect(Reply::with_status(404, kNoSuchContainer));
  // Needs a process of its own, since the test is about what happens while the process ends.
  // Status 2 means the first inspection already went wrong, 1 that the one in the handler did, and
  // 0 that both got the 404.
  vaztest::Child child([] {
    DockerError error;
    Container::inspect("web", error);  // makes the thread's kept objects
    if (error.code != 404) return 2;
    // exit() destroys the calling thread's thread-local objects before it runs the registered
    // handlers, so the handler's inspection must manage without those the first one had made.
    std::atexit(inspect_at_exit);
    std::exit(0);  // destroys them, then runs the handler
  });
  EXPECT_EQ(0, child.wait());
}

TEST_F(ContainerOps, InspectAndLoadFailures) {
  const std::vector<QueryFailure> cases = {
      {"unknown container", Reply::with_status(404, kNoSuchContainer), 404, kNoSuchContainer},
      {"engine failure", Reply::with_status(500, "{\"message\":\"oops\"}"), 500,
       "{\"message\":\"oops\"}"},
      {"body that is not JSON", Reply::with_status(200, "{\"Id\": "), 599, "{\"Id\": "},
      {"no reply", no_reply(), 0, kNoReply},
  };
  for (const QueryFailure& c : cases) {
    SCOPED_TRACE(c.what);
    vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
    // The same reply twice: load sends its own request and does not reuse what inspect received.
    engine.expect(c.reply);
    engine.expect(c.reply);
    vaztest::LogCapture log;
    DockerError inspected;
    // A failed inspection returns a JSON null, so a caller without an error record can still
    // recognise it.
    EXPECT_TRUE(Container::inspect("web", inspected).isNull());
    EXPECT_EQ(c.code, inspected.code);
    EXPECT_EQ(c.message, inspected.message);
    DockerError loaded;
    EXPECT_FALSE(Container::load("web", loaded));
    EXPECT_EQ(c.code, loaded.code);
    EXPECT_EQ(c.message, loaded.message);
    // With an error record given, a failure is told there and not in the log as well.
    EXPECT_TRUE(log.texts().empty());
  }
}

TEST_F(ContainerOps, LoadOfAnUnreadableDocumentLogsOnceAndFillsTheRecord) {
  // All of these parse as JSON, so the exchange itself succeeds and the failure comes when the
  // document is turned into a Container.
  const char* const documents[] = {
      R"({"Id": "abc123"})",                         // no name
      R"({"Id": "abc123", "Name": ""})",             // empty name
      R"({"Id": "abc123", "Name": "/"})",            // the engine's mark alone
      R"({"Name": "/web", "AppArmorProfile": {}})",  // not convertible to text
      R"(["Name", "/web"])",                         // not an object
  };
  for (const char* document : documents) {
    SCOPED_TRACE(document);
    vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
    engine.expect(Reply::with_status(200, document));
    vaztest::LogCapture log;
    // The exchange went well, so it left the record at 7; the 599 below is set by the failed
    // conversion.
    DockerError error{7, "untouched"};
    EXPECT_FALSE(Container::load("web", error));
    EXPECT_EQ(std::vector<std::string>{"exception: unknown exception"}, log.texts());
    EXPECT_EQ(599, error.code);
    // Here the message is a fixed text. A body that is not JSON at all, as in the test above, is
    // reported with the body instead.
    EXPECT_EQ("the engine's inspection is not a container record", error.message);
  }
}

TEST_F(ContainerOps, ListNamesAndIds) {
  // Two of the three entries have no Names. That must not matter when ids are asked for, and the
  // ids are out of order to show the sorting.
  const char kList[] = R"([{"Id": "id-b", "Names": ["/x"]}, {"Id": "id-a"}, {"Id": "id-c"}])";
  {
    vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
    engine.expect(Reply::with_status(200, kList));
    DockerError error{7, "untouched"};
    // The true asks for ids. They come back sorted and not in the reply's order of b, a, c.
    EXPECT_EQ((std::vector<std::string>{"id-a", "id-b", "id-c"}), Container::list(error, true));
    EXPECT_EQ(7, error.code);
    EXPECT_EQ(std::vector<std::string>{"GET /v1.41/containers/json?all=1 HTTP/1.1\r\nHost: localhost\r\n"
                                       "Content-Length: 0\r\n\r\n"},
              engine.requests());
  }
  {
    // Names come from the list reply itself: one exchange, whatever the
    // number of containers.
    vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
    // Sorted by id, the names would come out as gamma, beta, alpha, and in the reply's order as
    // beta, gamma, alpha. The expected list matches neither, so it must be sorted by the names
    // themselves.
    engine.expect(Reply::with_status(
        200, R"([{"Id": "id-b", "Names": ["/beta"]}, {"Id": "id-a", "Names": ["/gamma"]}, {"Id": "id-c", "Names": ["/alpha"]}])"));
    DockerError error{7, "untouched"};
    EXPECT_EQ((std::vector<std::string>{"alpha", "beta", "gamma"}), Container::list(error));
    EXPECT_EQ(7, error.code);
    EXPECT_EQ(std::vector<std::string>{"GET /v1.41/containers/json?all=1 HTTP/1.1"}, request_lines(engine));
  }
}

// The reply of Docker 20.10 to the list, byte for byte, with the container
// vazl-app made with --link vazl-db:db: the linked container is listed
// under its own name and under the alias the link gave it.
std::string linked_list_reply() {
  // The part both entries share: apart from Id and Names they are identical in this reply.
  const std::string entry_tail =
      R"("Image":"busybox:latest","ImageID":"sha256:a101d98a2c482b2d04c3e115d4982f500a3b074a61c16694c87c1dc8c3a8c477",)"
      R"("Command":"sleep 30","Created":1798203914,"Ports":[],"Labels":{},"State":"running","Status":"Up 17 seconds",)"
      R"("HostConfig":{"NetworkMode":"default"},"NetworkSettings":{"Networks":{"bridge":{"IPAMConfig":null,"Links":null,)"
      R"("Aliases":null,"NetworkID":"","EndpointID":"","Gateway":"","IPAddress":"","IPPrefixLen":0,"IPv6Gateway":"",)"
      R"("GlobalIPv6Address":"","GlobalIPv6PrefixLen":0,"MacAddress":"","DriverOpts":null}}},"Mounts":[]})";
  const std::string body =
      R"([{"Id":"ae0ceeb0bce48a2c37382984b4b4d330e1aabe1990574267b2120c994b19adfb","Names":["/vazl-app"],)" + entry_tail +
      R"(,{"Id":"46118fa676cae3132a8ba288824a6be29fae1a992991942678924d23cf67410d","Names":["/vazl-app/db","/vazl-db"],)" +
      entry_tail + "]\n";
  // Content-Length is computed from the body, so the framing stays right; the total length is
  // pinned separately in the test below.
  return "HTTP/1.1 200 OK\r\nApi-Version: 1.41\r\nContent-Type: application/json\r\n"
         "Docker-Experimental: false\r\nOstype: linux\r\nServer: Docker/20.10.24+dfsg1 (linux)\r\n"
         "Date: Fri, 25 Dec 2026 13:05:37 GMT\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(ContainerOps, ListLeavesLinkAliasesOut) {
  ASSERT_EQ(1481u, linked_list_reply().size());  // as the engine sent it
  vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
  // raw sends the text with the headers it contains, in place of those the helper would write. One
  // copy is queued for each of the two lists.
  engine.expect(Reply::raw(linked_list_reply()));
  engine.expect(Reply::raw(linked_list_reply()));
  DockerError error{7, "untouched"};
  // "/vazl-app/db" has a second slash and is the alias, while "/vazl-db" is the container's own
  // name. Taking the first entry of Names would have listed the alias.
  EXPECT_EQ((std::vector<std::string>{"vazl-app", "vazl-db"}), Container::list(error));
  // By id the container counts once, however many names it has.
  EXPECT_EQ((std::vector<std::string>{"46118fa676cae3132a8ba288824a6be29fae1a992991942678924d23cf67410d",
                                      "ae0ceeb0bce48a2c37382984b4b4d330e1aabe1990574267b2120c994b19adfb"}),
            Container::list(error, true));
  EXPECT_EQ(7, error.code) << error.message;
  EXPECT_EQ(2u, engine.requests().size());
}

// An entry's own name is the one entry of "Names" without a "/" after the
// first character. An entry without exactly one such name (an engine may
// list a container that it is removing with no name, or only aliases left)
// is named by its inspection, as a container gone since the list is left
// out.
TEST_F(ContainerOps, ListNamesAnEntryWithoutItsOwnNameByItsInspection) {
  struct Case {
    const char* what;
    std::string names;  // the members of the first entry after its "Id"
    // Empty means that the list must manage without an inspection: no reply is queued, and the
    // test expects the list request alone.
    boost::optional<Reply> inspection;
    std::vector<std::string> listed;
  };
  const Reply named = Reply::with_status(200, R"({"Id": "id-x", "Name": "/inspected"})");
  const Reply gone = Reply::with_status(404, "{\"message\":\"No such container: id-x\"}");
  // The odd entries in [7, "/", null, "/db"] are ignored and leave one own name, so no inspection
  // is needed. ["/a", "/b"] has two and ["/app/db", "/web/db"] none; neither settles the name, so
  // both go to the inspection.
  const std::vector<Case> cases = {
      {"its own name", R"(, "Names": ["/web"])", boost::none, {"other", "web"}},
      {"own name after an alias", R"(, "Names": ["/app/db", "/db"])", boost::none, {"db", "other"}},
      {"own name before aliases", R"(, "Names": ["/db", "/app/db", "/a/b/c"])", boost::none, {"db", "other"}},
      {"entries that are no names beside it", R"(, "Names": [7, "/", null, "/db"])", boost::none, {"db", "other"}},
      {"no Names", "", named, {"inspected", "other"}},
      {"Names null", R"(, "Names": null)", named, {"inspected", "other"}},
      {"Names empty", R"(, "Names": [])", named, {"inspected", "other"}},
      {"Names not a list", R"(, "Names": "/web")", named, {"inspected", "other"}},
      {"only aliases", R"(, "Names": ["/app/db", "/web/db"])", named, {"inspected", "other"}},
      {"two own names", R"(, "Names": ["/a", "/b"])", named, {"inspected", "other"}},
      {"a name without the leading slash", R"(, "Names": ["web"])", named, {"inspected", "other"}},
      {"only the slash", R"(, "Names": ["/"])", named, {"inspected", "other"}},
      {"only aliases, gone by its inspection", R"(, "Names": ["/app/db"])", gone, {"other"}},
      {"no Names, gone by its inspection", "", gone, {"other"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
    // names carries its own leading comma and is pasted in behind the Id. The second entry has a
    // plain name in each case, which shows that trouble with the first does not lose it.
    engine.expect(Reply::with_status(200, R"([{"Id": "id-x")" + c.names + R"(}, {"Id": "id-y", "Names": ["/other"]}])"));
    if (c.inspection) engine.expect(*c.inspection);
    DockerError error{7, "untouched"};
    EXPECT_EQ(c.listed, Container::list(error));
    // This holds for the vanished containers too: their 404 means "leave it out" and does not
    // reach the caller's record.
    EXPECT_EQ(7, error.code) << error.message;
    std::vector<std::string> lines = {"GET /v1.41/containers/json?all=1 HTTP/1.1"};
    // The inspection goes by the entry's Id, the one thing these entries are sure to have.
    if (c.inspection) lines.push_back("GET /v1.41/containers/id-x/json HTTP/1.1");
    EXPECT_EQ(lines, request_lines(engine));
  }
}

TEST_F(ContainerOps, ListEdgeCases) {
  struct ListCase {
    const char* what;
    Reply reply;
    std::vector<std::string> ids;
    uint16_t code;
    std::string message;
  };
  // One bad element spoils the whole reply: in the second case the valid "z" is not returned.
  // Apart from that, a list takes 200 alone, so the 201 that an inspection accepts is reported
  // here as a failure.
  const std::vector<ListCase> cases = {
      {"no containers", Reply::with_status(200, "[]"), {}, 7, "untouched"},
      // Replies of another shape than the engine's: nothing to list, and
      // never an exception.
      {"element without Id", Reply::with_status(200, R"([{"Names": ["/a"]}, {"Id": "z"}])"), {}, 599,
       R"([{"Names": ["/a"]}, {"Id": "z"}])"},
      {"element that is not an object", Reply::with_status(200, "[1]"), {}, 599, "[1]"},
      {"Id that is not a string", Reply::with_status(200, R"([{"Id":{}}])"), {}, 599, R"([{"Id":{}}])"},
      {"an object, not a list", Reply::with_status(200, R"({"x":1})"), {}, 599, R"({"x":1})"},
      {"null", Reply::with_status(200, "null"), {}, 599, "null"},
      {"201 is refused", Reply::with_status(201, R"([{"Id": "z"}])"), {}, 201, R"([{"Id": "z"}])"},
      {"engine failure",
       Reply::with_status(500, "{\"message\":\"oops\"}"),
       {},
       500,
       "{\"message\":\"oops\"}"},
      {"body that is not JSON", Reply::with_status(200, "[{"), {}, 599, "[{"},
      {"no reply", no_reply(), {}, 0, kNoReply},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.what);
    vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
    engine.expect(c.reply);
    DockerError error{7, "untouched"};
    // Asking for ids keeps the inspections of nameless entries out of it, so one request is right
    // for each case, "element without Id" included.
    EXPECT_EQ(c.ids, Container::list(error, true));
    EXPECT_EQ(c.code, error.code);
    EXPECT_EQ(c.message, error.message);
    EXPECT_EQ(1u, engine.requests().size());
  }
}

// An entry without its own name whose inspection fails for a reason other
// than the container being gone fails the whole list: a list without that container would look
// complete.
TEST_F(ContainerOps, ListOfNamesFailsWhenAnInspectionFails) {
  struct Case {
    const char* what;
    Reply inspection;
    uint16_t code;
    std::string message;
  };
  // Two kinds of 599: a document that parses but names no container gets a text with the id of the
  // entry, while one that is no JSON, or is null, is reported with its own text.
  const std::vector<Case> cases = {
      {"engine failure", Reply::with_status(500, "{\"message\":\"restarting\"}"), 500,
       "{\"message\":\"restarting\"}"},
      {"no name", Reply::with_status(200, R"({"Id": "id-a"})"), 599,
       "container id-a: its inspection names no container"},
      {"not an object", Reply::with_status(200, "[]"), 599,
       "container id-a: its inspection names no container"},
      {"not JSON", Reply::with_status(200, "{"), 599, "{"},
      {"null", Reply::with_status(200, "null"), 599, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
    // Neither entry has a name, so each would need an inspection. The first one fails, and the
    // count of 2 requests below shows that id-b is no longer asked about.
    engine.expect(Reply::with_status(200, R"([{"Id": "id-a"}, {"Id": "id-b"}])"));
    engine.expect(c.inspection);
    DockerError error{7, "untouched"};
    // The result is empty and not the part gathered so far, so it cannot be mistaken for a
    // complete list.
    EXPECT_TRUE(Container::list(error).empty());
    EXPECT_EQ(c.code, error.code);
    EXPECT_EQ(c.message, error.message);
    EXPECT_EQ(2u, engine.requests().size());
  }
}

TEST_F(ContainerOps, IdAndNameTranslations) {
  vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
  // Each translation is one inspection, so the four replies match the four calls below in order.
  engine.expect(Reply::with_status(200, kWebDocument));
  engine.expect(Reply::with_status(200, kWebDocument));
  engine.expect(Reply::with_status(404, kNoSuchContainer));
  engine.expect(Reply::with_status(404, kNoSuchContainer));
  EXPECT_EQ("web", Container::id2name("abc123"));
  EXPECT_EQ("abc123", Container::name2id("web"));
  // Without an error record an unknown container shows as an empty text, in both directions.
  EXPECT_EQ("", Container::id2name("fff"));
  EXPECT_EQ("", Container::name2id("nothing"));
  EXPECT_EQ((std::vector<std::string>{"GET /v1.41/containers/abc123/json HTTP/1.1", kInspectLine,
                                      "GET /v1.41/containers/fff/json HTTP/1.1",
                                      "GET /v1.41/containers/nothing/json HTTP/1.1"}),
            request_lines(engine));
}

// ---------------------------------------------------------------- create

const char kNamedBody[] =
    "{\n"
    "   \"Cmd\" : [ \"sh\", \"-c\", \"echo hi\" ],\n"
    "   \"Env\" : [ \"A=1\" ],\n"
    "   \"HostConfig\" : {\n"
    "      \"Privileged\" : false,\n"
    "      \"PublishAllPorts\" : false\n"
    "   },\n"
    "   \"Hostname\" : \"web\",\n"
    "   \"Image\" : \"busybox:latest\",\n"
    "   \"Name\" : \"web\"\n"
    "}\n";

// What an unnamed profile leaves out: Cmd, Hostname and Name are absent, not empty, while Env is
// written even as an empty list.
const char kNamelessBody[] =
    "{\n"
    "   \"Env\" : [],\n"
    "   \"HostConfig\" : {\n"
    "      \"Privileged\" : true,\n"
    "      \"PublishAllPorts\" : false\n"
    "   },\n"
    "   \"Image\" : \"busybox:latest\"\n"
    "}\n";

// cmd is one line in shell quoting. kNamedBody shows what must come of it: the quotes are removed
// and "echo hi" stays a single argument after "sh" and "-c".
Profile named_profile() {
  Profile profile;
  profile.image = "busybox:latest";
  profile.name = "web";
  profile.cmd = "sh -c 'echo hi'";
  profile.env_variables["A"] = "1";
  return profile;
}

// A successful creation is two requests, the create itself and the inspection of the Id it
// returned, and the returned Container is made from the second.
TEST_F(ContainerOps, CreateSendsTheBodyAndTheName) {
  Profile nameless;
  nameless.image = "busybox:latest";
  nameless.priviledged = true;
  struct CreateCase {
    const char* what;
    Profile profile;
    std::string line;
    std::string body;
  };
  const std::vector<CreateCase> cases = {
      // The engine takes the name from the query only.
      {"named", named_profile(), "POST /v1.41/containers/create?name=web HTTP/1.1", kNamedBody},
      {"without a name", nameless, "POST /v1.41/containers/create HTTP/1.1", kNamelessBody},
  };
  for (const CreateCase& c : cases) {
    SCOPED_TRACE(c.what);
    vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
    engine.expect(Reply::with_status(201, R"({"Id": "abc123", "Warnings": []})"));
    engine.expect(Reply::with_status(200, kWebDocument));
    // Taken before the call, so that the comparison at the end can show the profile was not
    // changed.
    const Json::Value before = c.profile.to_json();
    DockerError error{7, "untouched"};
    const boost::shared_ptr<Container> created = Container::create(c.profile, error);
    ASSERT_TRUE(created);
    EXPECT_EQ("abc123", created->id);
    // The unnamed profile ends with a name as well, because the Container is filled from the
    // inspection.
    EXPECT_EQ("web", created->name);
    EXPECT_EQ(7, error.code);
    ASSERT_EQ(2u, engine.requests().size());
    // The body is compared byte for byte, its indentation included, so a change in how the JSON is
    // written shows up here.
    EXPECT_EQ(c.line +
                  "\r\nContent-Type: application/json\r\nHost: localhost\r\n"
                  "Content-Length: " +
                  std::to_string(c.body.size()) + "\r\n\r\n" + c.body,
              engine.requests()[0]);
    EXPECT_EQ("GET /v1.41/containers/abc123/json HTTP/1.1", first_line(engine.requests()[1]));
    // Nothing is written back into the profile.
    EXPECT_EQ(before, c.profile.to_json());
    // The new id is found in the returned Container alone. A caller who wants it in the profile
    // has to store it there.
    EXPECT_TRUE(c.profile.id.empty());
    // Creating does not save a profile file; that is left to the commands and to Profile.
    EXPECT_TRUE(dir.entries().empty());
  }
}

// The first network is part of the creation; the others are connected
// before anything starts the container. A network that refuses it leaves
// no container behind.
TEST_F(ContainerOps, CreateConnectsTheFurtherNetworks) {
  Profile profile;
  profile.name = "web";
  profile.image = "busybox:latest";
  NetworkAttachment front;
  front.name = "front";
  front.aliases = {"www"};
  NetworkAttachment back;
  back.name = "back";
  back.aliases = {"api", "web-api"};
  NetworkAttachment admin;
  admin.name = "admin";
  // The order matters: front is the one made part of the creation, and back and admin are
  // connected afterwards in this order.
  profile.networks = {front, back, admin};
  // The three networks are looked up before anything is created, so each scenario that gets as far
  // as the creation first needs these three replies.
  const auto expect_networks = [](vaztest::FakeEngine& engine) {
    for (const char* name : {"front", "back", "admin"}) {
      engine.expect(Reply::with_status(200, std::string(R"({"Name": ")") + name + R"("})"));
    }
  };
  {
    vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
    expect_networks(engine);
    // After the three lookups come the creation, the connections of back and of admin, and the
    // inspection of the finished container: seven requests in all.
    engine.expect(Reply::with_status(201, R"({"Id": "abc123", "Warnings": []})"));
    engine.expect(Reply::with_status(200));
    engine.expect(Reply::with_status(200));
    engine.expect(Reply::with_status(200, kWebDocument));
    DockerError error{7, "untouched"};
    ASSERT_TRUE(Container::create(profile, error));
    EXPECT_EQ(7, error.code);
    const std::vector<std::string> sent = engine.requests();
    ASSERT_EQ(7u, sent.size());
    EXPECT_EQ("GET /v1.41/networks/front HTTP/1.1", first_line(sent[0]));
    EXPECT_EQ("GET /v1.41/networks/admin HTTP/1.1", first_line(sent[2]));
    // The first network travels inside the create body as its NetworkMode, which is why no connect
    // request for front follows.
    EXPECT_NE(std::string::npos, sent[3].find(R"("NetworkMode" : "front")")) << sent[3];
    EXPECT_EQ("POST /v1.41/networks/back/connect HTTP/1.1", first_line(sent[4]));
    // The connect request names the container by the Id from the create reply, and gives the
    // aliases of this one network.
    EXPECT_NE(std::string::npos, sent[4].find(R"({"Container":"abc123","EndpointConfig":{"Aliases":["api","web-api"]}})"));
    EXPECT_EQ("POST /v1.41/networks/admin/connect HTTP/1.1", first_line(sent[5]));
    // admin has no aliases, and its endpoint settings are then an empty object without an Aliases
    // member.
    EXPECT_NE(std::string::npos, sent[5].find(R"({"Container":"abc123","EndpointConfig":{}})"));
    EXPECT_EQ("GET /v1.41/containers/abc123/json HTTP/1.1", first_line(sent[6]));
  }
  {
    // A network that does not exist: nothing is created.
    vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
    const std::string missing = R"({"message":"network back not found"})";
    // front is found and back is not, which ends it: admin is not looked up and no create is sent,
    // so there is nothing to undo.
    engine.expect(Reply::with_status(200, R"({"Name": "front"})"));
    engine.expect(Reply::with_status(404, missing));
    vaztest::LogCapture log;
    DockerError error;
    EXPECT_FALSE(Container::create(profile, error));
    EXPECT_EQ(404, error.code);
    EXPECT_EQ(missing, error.message);
    EXPECT_EQ(2u, engine.requests().size());
    EXPECT_EQ(std::vector<std::string>{"create web: network back cannot be used"}, log.texts());
  }
  {
    vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
    const std::string refusal = R"({"message":"container cannot be connected to network admin"})";
    expect_networks(engine);
    engine.expect(Reply::with_status(201, R"({"Id": "abc123", "Warnings": []})"));
    engine.expect(Reply::with_status(200));
    // back has been connected when admin refuses, so by now a container exists that has to go
    // again. The 204 after it answers its removal.
    engine.expect(Reply::with_status(403, refusal));
    engine.expect(Reply::with_status(204));
    vaztest::LogCapture log;
    DockerError error;
    EXPECT_FALSE(Container::create(profile, error));
    // The record keeps the 403 of the refusal. The removal that follows succeeds, and it must not
    // hide why the creation failed.
    EXPECT_EQ(403, error.code);
    EXPECT_EQ(refusal, error.message);
    const std::vector<std::string> sent = engine.requests();
    ASSERT_EQ(7u, sent.size());
    // Removed by id and with force, in the place where a success would have sent the inspection.
    EXPECT_EQ("DELETE /v1.41/containers/abc123?force=1 HTTP/1.1", first_line(sent[6]));
    EXPECT_EQ(std::vector<std::string>{"create web: network admin refused the container (403); removing it again"},
              log.texts());
    EXPECT_TRUE(dir.entries().empty());
  }
}

TEST_F(ContainerOps, CreateFailures) {
  struct CreateFailure {
    const char* what;
    std::vector<Reply> replies;
    uint16_t code;
    std::string message;
    // Tells how far the creation got: 1 when the create request itself failed, 2 when the
    // inspection after it did.
    std::size_t requests;
  };
  // A create must be answered with 201 and a usable document: a 204 is refused, and so is a JSON
  // null under the right status. In the last case the container does exist in the engine; with two
  // requests sent there is no removal, unlike after a refused network.
  const std::vector<CreateFailure> cases = {
      {"refused",
       {Reply::with_status(400, "{\"message\":\"bad\"}")},
       400,
       "{\"message\":\"bad\"}",
       1},
      {"name taken",
       {Reply::with_status(409, "{\"message\":\"in use\"}")},
       409,
       "{\"message\":\"in use\"}",
       1},
      {"201 with a body that is not JSON", {Reply::with_status(201, "created")}, 599, "created", 1},
      {"204 is refused", {Reply::with_status(204)}, 204, "", 1},
      {"no reply", {no_reply()}, 0, kNoReply, 1},
      {"reply of JSON null", {Reply::with_status(201, "null")}, 599, "null", 1},
      {"new container cannot be inspected",
       {Reply::with_status(201, R"({"Id": "abc123"})"),
        Reply::with_status(404, "{\"message\":\"No such container: abc123\"}")},
       404,
       "{\"message\":\"No such container: abc123\"}",
       2},
  };
  for (const CreateFailure& c : cases) {
    SCOPED_TRACE(c.what);
    vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
    for (const Reply& reply : c.replies) engine.expect(reply);
    DockerError error{7, "untouched"};
    // named_profile gives a profile without networks, so no lookups come before the create request
    // and the counts stay as listed.
    EXPECT_FALSE(Container::create(named_profile(), error));
    EXPECT_EQ(c.code, error.code);
    EXPECT_EQ(c.message, error.message);
    EXPECT_EQ(c.requests, engine.requests().size());
  }
}

// ---------------------------------------------------------------- profile status

TEST_F(ContainerOps, ProfileStatusAsksTheEngineById) {
  struct StatusCase {
    const char* what;
    std::string state;  // "State" member; empty: reply 404
    std::string word;
  };
  // The flags overlap, and the order of precedence is paused, restarting, running: with all three
  // true the word is "paused". With none of them true the container counts as "exited".
  const std::vector<StatusCase> cases = {
      {"running", R"({"Running": true, "Paused": false, "Restarting": false})", "running"},
      {"paused", R"({"Running": true, "Paused": true, "Restarting": false})", "paused"},
      {"paused and restarting", R"({"Running": true, "Paused": true, "Restarting": true})",
       "paused"},
      {"restarting", R"({"Running": true, "Paused": false, "Restarting": true})", "restarting"},
      {"exited", R"({"Running": false, "Paused": false, "Restarting": false})", "exited"},
      {"gone", "", "empty"},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.what);
    vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
    // An empty state stands for a container the engine no longer knows, which gives the word
    // "empty" and not an error.
    if (c.state.empty()) {
      engine.expect(Reply::with_status(404, kNoSuchContainer));
    } else {
      engine.expect(
          Reply::with_status(200, R"({"Id": "abc123", "Name": "/web", "State": )" + c.state + "}"));
    }
    Profile profile;
    profile.name = "other";  // the name plays no part
    profile.id = "abc123";
    EXPECT_EQ(c.word, profile.status_string());
    EXPECT_EQ(std::vector<std::string>{"GET /v1.41/containers/abc123/json HTTP/1.1"},
              request_lines(engine));
  }
}

TEST_F(ContainerOps, ProfileStatusWithoutIdOrEngine) {
  {
    vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
    Profile profile;
    profile.name = "web";
    // Without an id there is nothing to ask about, even though the profile has a name, and so no
    // request is sent.
    EXPECT_EQ("empty", profile.status_string());
    EXPECT_TRUE(engine.requests().empty());
  }
  {
    vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
    engine.expect(no_reply());
    Profile profile;
    profile.id = "abc123";
    // An engine that does not answer gives the same word as a container that is gone, so "empty"
    // alone does not prove that there is none.
    EXPECT_EQ("empty", profile.status_string());
  }
}

// Works on the profile's own links, so it needs neither an engine nor a profile directory and is a
// plain TEST without the fixture.
TEST(ProfileDependency, NamesTheLinkedContainersInOrder) {
  struct DependencyCase {
    const char* what;
    std::vector<Link> links;
    std::vector<std::string> names;
  };
  // In each pair the container's name comes first and its alias second: {"A", "B"} and {"D", "D"}
  // give A and D. The result has one name per link, so a container linked twice appears twice and
  // an empty name keeps its position.
  const std::vector<DependencyCase> cases = {
      {"none", {}, {}},
      {"aliases are not part of it", {{"A", "B"}, {"D", "D"}}, {"A", "D"}},
      {"duplicates stay", {{"db", "x"}, {"db", "y"}}, {"db", "db"}},
      {"empty names stay in place", {{"", "x"}, {"b", ""}}, {"", "b"}},
  };
  for (const DependencyCase& c : cases) {
    SCOPED_TRACE(c.what);
    Profile profile;
    profile.links = c.links;
    EXPECT_EQ(c.names, profile.dependency());
  }
}

}  // namespace
