// Exec, terminals, image removal and registry logins against the scripted
// fake engine: the exact requests, the bytes after "101 UPGRADED" left for
// the caller, refusals, and the login header's encoding.

#include <poll.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "support/fake_engine.h"
#include "support/frames.h"
#include "support/log_capture.h"
#include "vazivedereziv/vazivedereziv.h"

namespace {

using vaztest::FakeEngine;
using vaztest::frame;
using vaztest::Pieces;
using vaztest::Reply;

// Gives a record that already holds something, so that a test can tell that a successful call left
// it alone: if 777 is still there afterwards, nothing wrote to it, which a fresh record could not
// show as clearly.
DockerError untouched() {
  DockerError error;
  error.code = 777;
  error.message = "untouched";
  return error;
}

// The leading line break ties the match to the start of a header line, so a name that is only the
// tail of a longer one does not match. The match is case-sensitive, and a header that is absent
// gives the same empty string as one without a value.
std::string header_of(const std::string& request, const std::string& name) {
  const std::string start = "\r\n" + name + ": ";
  const std::string::size_type at = request.find(start);
  if (at == std::string::npos) return std::string();
  const std::string::size_type from = at + start.size();
  return request.substr(from, request.find("\r\n", from) - from);
}

// Parses what follows the blank line that ends the head; the 4 steps over its two line breaks. A
// member the request left out reads as null, and asBool of null is false, so the checks for false
// below hold for an omitted member as well.
Json::Value body_of(const std::string& request) {
  Json::Value document;
  Json::Reader().parse(request.substr(request.find("\r\n\r\n") + 4), document);
  return document;
}

// A reply before a stream closes its connection, so that the
// one-connection-at-a-time fake engine takes the stream's own connection.
Reply json(int status, const std::string& body) { return Reply::with_status(status, body).then_close(); }
// A reply followed by another request on the process's connection keeps it
// open, as the engine does: a close could race with that request.
Reply kept(int status, const std::string& body) { return Reply::with_status(status, body); }

// Ends with the blank line that closes the head, so whatever a test appends to it is already
// terminal output.
const char kUpgraded[] =
    "HTTP/1.1 101 UPGRADED\r\nContent-Type: application/vnd.docker.raw-stream\r\n"
    "Connection: Upgrade\r\nUpgrade: tcp\r\n\r\n";

// Each test gets its own fake engine and a record that starts as untouched. Replies have to be
// queued with expect before the call under test, in the order in which that call sends its
// requests.
class ExecOps : public ::testing::Test {
 protected:
  ExecOps() : engine_(new FakeEngine(VAZTEST_FAKE_SOCKET)) {}
  std::unique_ptr<FakeEngine> engine_;
  DockerError error_ = untouched();
};

// One run takes four requests here: create, start, and two inspections, because the first
// inspection still finds the command running.
TEST_F(ExecOps, RunCreatesStartsAndReadsTheExitCode) {
  engine_->expect(json(201, R"({"Id":"e1"})"));
  // The reply states no length, so closing the connection is what ends the output. Pieces of 3
  // bytes are shorter than the 8-byte header of a frame, so headers and payloads have to be put
  // together over several reads.
  engine_->expect(Reply::raw(std::string("HTTP/1.1 200 OK\r\nContent-Type: application/vnd.docker.raw-stream\r\n\r\n") +
                             frame(StdStream::out, "out\n") + frame(StdStream::err, "err\n"))
                      .in_pieces(3)
                      .then_close());
  // The exit code of 0 means nothing while Running is true. A run that took it would return 0
  // instead of asking again and getting 3.
  engine_->expect(kept(200, R"({"Running":true,"ExitCode":0})"));
  engine_->expect(kept(200, R"({"Running":false,"ExitCode":3})"));
  ExecOptions options;
  options.cmd = {"sh", "-c", "x y"};
  options.env = {"A=b"};
  options.working_dir = "/w d";
  options.user = "nobody";
  Pieces pieces;
  const boost::optional<int64_t> code = Exec::run("web_app.1", options,
                                                  [&pieces](StdStream stream, const std::string& piece) {
                                                    pieces.emplace_back(stream, piece);
                                                    return true;
                                                  },
                                                  error_);
  ASSERT_TRUE(code) << error_.code << " " << error_.message;
  EXPECT_EQ(*code, 3);
  EXPECT_EQ(error_.code, 777);
  // Each frame reaches the callback as one whole piece, with its own stream, however the bytes
  // were split on the way.
  EXPECT_EQ(pieces, (Pieces{{StdStream::out, "out\n"}, {StdStream::err, "err\n"}}));

  const std::vector<std::string> sent = engine_->requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].substr(0, sent[0].find("\r\n")), "POST /v1.41/containers/web_app.1/exec HTTP/1.1");
  EXPECT_EQ(header_of(sent[0], "Content-Type"), "application/json");
  const Json::Value create = body_of(sent[0]);
  EXPECT_FALSE(create["AttachStdin"].asBool());
  EXPECT_TRUE(create["AttachStdout"].asBool());
  EXPECT_TRUE(create["AttachStderr"].asBool());
  EXPECT_FALSE(create["Tty"].asBool());
  ASSERT_EQ(create["Cmd"].size(), 3u);
  EXPECT_EQ(create["Cmd"][0].asString(), "sh");
  // An argument with a space stays one element of the array; nothing joins or splits the command
  // as a shell would.
  EXPECT_EQ(create["Cmd"][2].asString(), "x y");
  EXPECT_EQ(create["Env"][0].asString(), "A=b");
  EXPECT_EQ(create["WorkingDir"].asString(), "/w d");
  EXPECT_EQ(create["User"].asString(), "nobody");
  EXPECT_EQ(sent[1].substr(0, sent[1].find("\r\n")), "POST /v1.41/exec/e1/start HTTP/1.1");
  EXPECT_FALSE(body_of(sent[1])["Detach"].asBool());
  // The empty string means that no such header was sent: run reads its output from an ordinary 200
  // reply, while a terminal asks for an upgrade.
  EXPECT_EQ(header_of(sent[1], "Upgrade"), "");
  EXPECT_EQ(sent[2].substr(0, sent[2].find("\r\n")), "GET /v1.41/exec/e1/json HTTP/1.1");
}

// Only the create and start replies are queued for each case, as the run has to fail on the stream
// itself, before an exit code matters. The engine's status is 200 both times, so 599 comes from
// the library.
TEST_F(ExecOps, BrokenOutputStreamsFail) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.docker.raw-stream\r\n\r\n";
  struct Case {
    const char* what;
    std::string body;
    std::string message;
  };
  // A frame of "abcdef" is 8 bytes of header and 6 of payload. Cutting it at 11 leaves a complete
  // header that promises 6 bytes and only 3 of them. In the second case the first byte is the
  // letter p, which is no stream number.
  const Case cases[] = {
      {"cut inside a frame", frame(StdStream::out, "abcdef").substr(0, 11), "the exec stream ended inside a frame"},
      {"not framed", "plain text output", "the exec stream is not framed as the engine frames it"},
  };
  for (const Case& c : cases) {
    engine_->expect(json(201, R"({"Id":"e1"})"));
    engine_->expect(Reply::raw(head + c.body).then_close());
    ExecOptions options;
    options.cmd = {"true"};
    DockerError error;
    EXPECT_FALSE(Exec::run("web", options, [](StdStream, const std::string&) { return true; }, error)) << c.what;
    EXPECT_EQ(error.code, 599) << c.what;
    EXPECT_EQ(error.message, c.message) << c.what;
    // The old engine has to be gone before the next one is made on the same socket path. A single
    // reset with the new object would construct it while the old one still existed.
    engine_.reset();
    engine_.reset(new FakeEngine(VAZTEST_FAKE_SOCKET));
  }
}

// What the session's descriptor gives within a few seconds, to its end.
std::string read_to_end(int fd) {
  std::string seen;
  for (;;) {
    pollfd poll_fd = {fd, POLLIN, 0};
    // The 5 seconds apply to each wait, not to the whole read. The marker makes the caller's
    // comparison fail with the bytes seen so far, where a blocking read would hang the test.
    if (poll(&poll_fd, 1, 5000) <= 0) return seen + "<silent>";
    char buffer[256];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    // A read error ends the text just as the end of the stream does, so callers compare the bytes
    // and not the way the stream ended.
    if (got <= 0) return seen;
    seen.append(buffer, static_cast<std::size_t>(got));
  }
}

// The four replies serve create, start, resize and the final inspection. Opening with a size of 0
// by 0 sends no resize of its own, or the count of requests below would be five.
TEST_F(ExecOps, TerminalLeavesTheBytesAfterTheUpgradeToTheCaller) {
  engine_->expect(json(201, R"({"Id":"e2"})"));
  // The first output arrives in the same write as the head.
  engine_->expect(Reply::raw(std::string(kUpgraded) + "/ # \x1b[6n").then_close());
  engine_->expect(kept(200, ""));
  engine_->expect(kept(200, R"({"Running":false,"ExitCode":5})"));
  ExecOptions options;
  options.cmd = {"sh"};
  const boost::shared_ptr<Terminal> session = Exec::terminal("web", options, 0, 0, error_);
  ASSERT_TRUE(session) << error_.code << " " << error_.message;
  EXPECT_EQ(session->exec_id(), "e2");
  // These bytes may already have been read together with the head, and they still have to come out
  // of the descriptor, first and unchanged, including the escape sequence.
  EXPECT_EQ(read_to_end(session->fd()), "/ # \x1b[6n");
  // Resizing is a separate request, so it still works here after the terminal's own stream has
  // been read to its end.
  EXPECT_TRUE(session->resize(33, 101, error_));
  const boost::optional<int64_t> code = session->exit_code(error_);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 5);
  EXPECT_EQ(error_.code, 777);

  const std::vector<std::string> sent = engine_->requests();
  ASSERT_EQ(sent.size(), 4u);
  const Json::Value create = body_of(sent[0]);
  EXPECT_TRUE(create["Tty"].asBool());
  EXPECT_TRUE(create["AttachStdin"].asBool());
  EXPECT_EQ(sent[1].substr(0, sent[1].find("\r\n")), "POST /v1.41/exec/e2/start HTTP/1.1");
  EXPECT_EQ(header_of(sent[1], "Connection"), "Upgrade");
  EXPECT_EQ(header_of(sent[1], "Upgrade"), "tcp");
  EXPECT_TRUE(body_of(sent[1])["Tty"].asBool());
  // The first argument of resize is the height and the second the width; 33 and 101 differ so that
  // a swap would show.
  EXPECT_EQ(sent[2].substr(0, sent[2].find("\r\n")), "POST /v1.41/exec/e2/resize?h=33&w=101 HTTP/1.1");
}

TEST_F(ExecOps, TheHeadsEndIsFoundHoweverItIsSplit) {
  // Pieces of 1, 2 and 3 bytes cut the blank line after the head at every
  // place; 4096 brings head and output in one read.
  for (const std::size_t piece : {1u, 2u, 3u, 4096u}) {
    engine_->expect(json(201, R"({"Id":"e4"})"));
    // The output itself starts with a blank line. A search that ran on to a later blank line, or
    // dropped line breaks after the head, would lose those 4 bytes, so the whole of the output is
    // compared below.
    engine_->expect(Reply::raw(std::string(kUpgraded) + "\r\n\r\nout").in_pieces(piece).then_close());
    ExecOptions options;
    options.cmd = {"sh"};
    DockerError error;
    const boost::shared_ptr<Terminal> session = Exec::terminal("web", options, 0, 0, error);
    ASSERT_TRUE(session) << piece << ": " << error.code << " " << error.message;
    EXPECT_EQ(read_to_end(session->fd()), "\r\n\r\nout") << piece;
    engine_.reset();
    engine_.reset(new FakeEngine(VAZTEST_FAKE_SOCKET));
  }
}

TEST_F(ExecOps, RefusedOrBrokenUpgradesFillTheRecord) {
  struct Case {
    const char* what;
    Reply start;
    uint16_t code;
    std::string message;
  };
  // A refusal keeps the engine's status and its body word for word. The other two never give a
  // usable HTTP status, so their code is 0 and the message is the library's own; the second stops
  // in the middle of the status line.
  const Case cases[] = {
      {"refused", json(404, R"({"message":"No such exec instance: e3"})"), 404,
       R"({"message":"No such exec instance: e3"})"},
      {"closed in the head", Reply::raw("HTTP/1.1 101 UPGR").then_close(), 0,
       "the Docker Engine closed the stream before its end"},
      {"not HTTP", Reply::raw("SSH-2.0-OpenSSH_9.2\r\n\r\n").then_close(), 0, "the Docker Engine sent a reply that is not valid HTTP"},
  };
  for (const Case& c : cases) {
    engine_->expect(json(201, R"({"Id":"e3"})"));
    engine_->expect(c.start);
    ExecOptions options;
    options.cmd = {"sh"};
    DockerError error;
    EXPECT_FALSE(Exec::terminal("web", options, 0, 0, error)) << c.what;
    EXPECT_EQ(error.code, c.code) << c.what;
    EXPECT_EQ(error.message, c.message) << c.what;
    engine_.reset();
    engine_.reset(new FakeEngine(VAZTEST_FAKE_SOCKET));
  }
}

// ----------------------------------------------------------- image removal

TEST_F(ExecOps, RemoveSendsTheOptionsAndReadsTheReport) {
  engine_->expect(kept(200, R"([{"Untagged":"user/app:1"},{"Untagged":"user/app@sha256:aa"},)"
                            R"({"Deleted":"sha256:bb"},{"Deleted":"sha256:cc"}])"));
  engine_->expect(kept(200, "[]"));
  // A 200 status is not enough: the report has to be a list, so this object makes the third
  // removal fail with 599.
  engine_->expect(kept(200, R"({"message":"not a list"})"));
  Image::RemoveOptions both;
  both.force = true;
  both.noprune = true;
  const boost::optional<Image::Removal> removal = Image::remove("127.0.0.1:5000/user/app:1", both, error_);
  ASSERT_TRUE(removal);
  EXPECT_EQ(removal->untagged, (std::vector<std::string>{"user/app:1", "user/app@sha256:aa"}));
  EXPECT_EQ(removal->deleted, (std::vector<std::string>{"sha256:bb", "sha256:cc"}));
  // An empty report is a success with nothing removed. The check for 777 has to stand before the
  // next call, which fails and fills the same record.
  EXPECT_TRUE(Image::remove("a b?#", Image::RemoveOptions(), error_));
  EXPECT_EQ(error_.code, 777);
  EXPECT_FALSE(Image::remove("x", Image::RemoveOptions(), error_));
  EXPECT_EQ(error_.code, 599);

  const std::vector<std::string> sent = engine_->requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].substr(0, sent[0].find("\r\n")),
            "DELETE /v1.41/images/127.0.0.1:5000/user/app:1?force=1&noprune=1 HTTP/1.1");
  // The space, the question mark and the number sign are escaped, since the last two would
  // otherwise end the path; the slashes and colons of the first name stay as they are. Options
  // left at their defaults add no query at all.
  EXPECT_EQ(sent[1].substr(0, sent[1].find("\r\n")), "DELETE /v1.41/images/a%20b%3f%23 HTTP/1.1");
}

// A report with an entry the library cannot give back whole fails, with the
// reply in the record, rather than report a removal with entries missing.
TEST_F(ExecOps, RemoveFailsOnAReportEntryItCannotRead) {
  // Most of these lists also hold an entry that reads well, and one bad entry still fails the
  // whole report. A null Deleted counts as unreadable even beside a valid Untagged.
  const char* const replies[] = {
      R"([{"Untagged":"app:1"},5])",                      // not an object
      R"([{"Untagged":"app:1"},{}])",                     // neither member
      R"([{"Untagged":"app:1"},{"Deleted":7}])",          // not text
      R"([{"Untagged":["app:1"]},{"Deleted":"sha256:bb"}])",
      R"([{"Untagged":"app:1","Deleted":null}])",
      R"([{"Other":"sha256:bb"}])",
  };
  for (const char* reply : replies) {
    SCOPED_TRACE(reply);
    engine_->expect(kept(200, reply));
    DockerError error = untouched();
    EXPECT_FALSE(Image::remove("app:1", Image::RemoveOptions(), error));
    EXPECT_EQ(error.code, 599);
    // The reply in the record is compared as parsed JSON, so its spacing and the order of its
    // members do not matter.
    Json::Value sent_back;
    ASSERT_TRUE(Json::Reader().parse(error.message, sent_back)) << error.message;
    Json::Value given;
    Json::Reader().parse(reply, given);
    EXPECT_EQ(sent_back, given);
  }
}

// ---------------------------------------------------------- registry login

std::string base64url_decode(const std::string& text) {
  // A character's position is its 6-bit value; the last two, "-" and "_", stand where standard
  // base64 has "+" and "/".
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string bytes;
  unsigned bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    const std::string::size_type value = alphabet.find(c);
    if (value == std::string::npos) return "<not base64url: " + text + ">";
    // For "YWI=" the values are 24, 22 and 8. After two characters 12 bits are held: 1558 shifted
    // right by 4 is 97, "a", and 4 bits stay. The third makes 10, which gives 98, "b". Older bits
    // remain above the count, and the mask removes them.
    bits = bits << 6 | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>(bits >> count & 0xff);
    }
  }
  return bytes;
}

TEST_F(ExecOps, PullSendsTheLoginAsTheEngineDecodesIt) {
  struct Case {
    const char* what;
    std::string prefix;
    std::string repository;
    Image::Credentials credentials;
    std::string document;
  };
  Image::Credentials plain;
  plain.username = "alice";
  // Bytes whose standard base64 holds "+" and "/".
  plain.password = "p>?>?\xc3\xbc~";
  // With an identity token the user name is left out of the login, and a server address that is
  // given takes precedence over the one derived from the prefix.
  Image::Credentials token;
  token.username = "ignored";
  token.identity_token = "tok";
  token.server_address = "registry.example.com";
  // Without a given address it is the prefix less its trailing slash, or Docker Hub's address when
  // the prefix is empty.
  const Case cases[] = {
      {"loopback registry", "127.0.0.1:5000/", "app", plain,
       R"({"password":"p>?>?\u00fc~","serveraddress":"127.0.0.1:5000","username":"alice"})"},
      {"Docker Hub", "", "user/app", plain,
       R"({"password":"p>?>?\u00fc~","serveraddress":"https://index.docker.io/v1/","username":"alice"})"},
      {"localhost", "localhost/", "app", plain,
       R"({"password":"p>?>?\u00fc~","serveraddress":"localhost","username":"alice"})"},
      {"identity token", "", "app", token, R"({"identitytoken":"tok","serveraddress":"registry.example.com"})"},
  };
  for (const Case& c : cases) {
    engine_->expect(Reply::chunked(200, {R"({"status":"Status: Image is up to date"})" "\r\n"}));
    DockerError error = untouched();
    Image::pull(c.prefix, Image::Name(c.repository, "1"), c.credentials, Image::Progress(), error);
    EXPECT_EQ(error.code, 777) << c.what;
  }
  const std::vector<std::string> sent = engine_->requests();
  ASSERT_EQ(sent.size(), sizeof cases / sizeof cases[0]);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const std::string header = header_of(sent[i], "X-Registry-Auth");
    EXPECT_EQ(header.find_first_of("+/"), std::string::npos) << cases[i].what;
    Json::Value decoded;
    Json::Value expected;
    ASSERT_TRUE(Json::Reader().parse(base64url_decode(header), decoded)) << cases[i].what << ": " << header;
    ASSERT_TRUE(Json::Reader().parse(cases[i].document, expected));
    // Whole documents are compared, so a member too many, such as the ignored user name, fails as
    // well. The escaped letter in the expected text parses to the same two UTF-8 bytes as in the
    // password.
    EXPECT_EQ(decoded, expected) << cases[i].what;
  }
}

TEST_F(ExecOps, ARefusedLoginNeverShowsTheSecretsInTheRecordOrTheLog) {
  vaztest::LogCapture log;
  Image::Credentials credentials;
  credentials.username = "alice";
  credentials.password = "hunter2-secret";
  // A registry that echoes what it was given, before and inside the stream.
  engine_->expect(Reply::with_status(500, R"({"message":"bad login alice/hunter2-secret, hunter2-secret"})"));
  engine_->expect(Reply::chunked(200, {R"({"errorDetail":{"message":"denied hunter2-secret"},"error":"denied hunter2-secret"})"
                                       "\r\n"}));
  // The first pull is refused by its status, the second by an error inside a stream that began
  // with 200, so both ways into the record are covered.
  for (int i = 0; i < 2; ++i) {
    DockerError error;
    Image::pull("127.0.0.1:5000/", Image::Name("app", "1"), credentials, Image::Progress(), error);
    EXPECT_NE(error.code, 0);
    // Searching for just the beginning of the password also catches one that was masked in part.
    // The first reply holds it twice, so masking a single occurrence is not enough.
    EXPECT_EQ(error.message.find("hunter2"), std::string::npos) << error.message;
    EXPECT_NE(error.message.find("***"), std::string::npos) << error.message;
  }
  // The capture was started before the first pull, so the lines of both are searched.
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
}

}  // namespace
