// Running commands in containers of the throwaway Docker Engine: output
// split by stream and in order with the exit code, the options the engine
// takes, input, refusals, and an interactive session with a terminal.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/engine_differences.h"
#include "support/engine_test.h"
#include "support/frames.h"
#include "support/real_engine.h"
#include "vazivedereziv/vazivedereziv.h"

namespace {

using vaztest::Pieces;

// Shared helpers for tests that run a command and look at its output as a list of stream and text
// pairs, one pair for each callback call, in the order the calls came.
class ExecEngine : public vaztest::EngineTest {
 protected:
  static boost::optional<int64_t> exec(const std::string& name, const ExecOptions& options,
                                       Pieces& pieces, DockerError& error) {
    // Returning true keeps the run going. The callback holds pieces by reference, so the caller's
    // list must outlive the run.
    return Exec::run(name, options,
                     [&pieces](StdStream stream, const std::string& piece) {
                       pieces.emplace_back(stream, piece);
                       return true;
                     },
                     error);
  }

  static ExecOptions command(const std::vector<std::string>& cmd) {
    ExecOptions options;
    options.cmd = cmd;
    return options;
  }
};

TEST_F(ExecEngine, OutputComesSplitByStreamInOrderWithTheExitCode) {
  run_detached("vaz-exec");
  Pieces pieces;
  DockerError error;
  // The pause keeps the engine's two pipe readers from racing each other.
  const boost::optional<int64_t> code = exec(
      "vaz-exec", command({"sh", "-c", "echo out; sleep 0.2; echo err >&2; exit 3"}), pieces, error);
  ASSERT_TRUE(code) << error.code << " " << error.message;
  // A command that ends with a non-zero code is still a run that worked: the code arrives as the
  // result, and an empty result is kept for runs that failed or were stopped.
  EXPECT_EQ(*code, 3);
  EXPECT_EQ(pieces, (Pieces{{StdStream::out, "out\n"}, {StdStream::err, "err\n"}}));
}

TEST_F(ExecEngine, WorkingDirectoryEnvironmentAndUserReachTheCommand) {
  run_detached("vaz-exec-options");
  struct Case {
    const char* what;
    ExecOptions options;
    std::string out;
  };
  ExecOptions in_tmp = command({"pwd"});
  in_tmp.working_dir = "/tmp";
  ExecOptions with_env = command({"sh", "-c", "echo \"$GREETING $OTHER\""});
  // The space and the second equals sign are the edge cases: only the first = splits name from
  // value, so OTHER holds x=y and the command prints "hello world x=y".
  with_env.env = {"GREETING=hello world", "OTHER=x=y"};
  ExecOptions as_nobody = command({"id", "-u"});
  // The busybox image gives nobody the user id 65534, which id -u prints.
  as_nobody.user = "nobody";
  const Case cases[] = {
      {"working directory", in_tmp, "/tmp\n"},
      {"environment", with_env, "hello world x=y\n"},
      {"user", as_nobody, "65534\n"},
  };
  for (const Case& c : cases) {
    Pieces pieces;
    DockerError error;
    const boost::optional<int64_t> code = exec("vaz-exec-options", c.options, pieces, error);
    ASSERT_TRUE(code) << c.what << ": " << error.code << " " << error.message;
    EXPECT_EQ(*code, 0) << c.what;
    EXPECT_EQ(pieces, (Pieces{{StdStream::out, c.out}})) << c.what;
  }
}

TEST_F(ExecEngine, InputIsReadToItsEndAndTheCommandSeesEndOfFile) {
  run_detached("vaz-exec-input");
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  const std::string text = "first line\nsecond line\n";
  // The 23 bytes fit in the pipe's buffer, so this write returns although nothing reads the pipe
  // yet.
  ASSERT_EQ(write(input[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // With the last write end closed, a reader gets end of file after the two lines. Were it left
  // open, wc -l would go on waiting for more and the run would not finish.
  close(input[1]);
  ExecOptions options = command({"sh", "-c", "wc -l; exit 4"});
  options.input = input[0];
  Pieces pieces;
  DockerError error;
  const boost::optional<int64_t> code = exec("vaz-exec-input", options, pieces, error);
  close(input[0]);
  ASSERT_TRUE(code) << error.code << " " << error.message;
  EXPECT_EQ(*code, 4);
  EXPECT_EQ(pieces, (Pieces{{StdStream::out, "2\n"}}));
}

TEST_F(ExecEngine, CallbackMayUseTheLibraryAndMayStopTheRun) {
  run_detached("vaz-exec-callback");
  DockerError error;
  std::string inspected;
  const boost::optional<int64_t> code = Exec::run(
      "vaz-exec-callback", command({"echo", "hi"}),
      [&inspected](StdStream, const std::string&) {
        // This request is made while the run is still delivering output, so a run must not block
        // other library calls from inside its callback.
        const Json::Value document = Container::inspect("vaz-exec-callback");
        inspected = document["Name"].asString();
        return true;
      },
      error);
  ASSERT_TRUE(code) << error.code << " " << error.message;
  EXPECT_EQ(inspected, "/vaz-exec-callback");

  DockerError untouched;
  // A value set beforehand shows whether the record was written. A run stopped by its callback
  // returns no exit code but leaves the 7 in place, which tells it apart from a refused run.
  untouched.code = 7;
  EXPECT_FALSE(Exec::run("vaz-exec-callback", command({"sh", "-c", "echo a; sleep 1; echo b"}),
                         [](StdStream, const std::string&) { return false; }, untouched));
  EXPECT_EQ(untouched.code, 7);
}

TEST_F(ExecEngine, RefusedRunsFillTheRecord) {
  made.insert("vaz-exec-stopped");
  // Created but not started, so the container exists and yet cannot run a command.
  docker.docker_ok("create --name vaz-exec-stopped busybox:latest sleep 100");
  run_detached("vaz-exec-running");
  struct Case {
    const char* what;
    std::string container;
    std::vector<std::string> cmd;
    uint16_t code;
    std::string message_part;
  };
  const Case cases[] = {
      {"stopped container", "vaz-exec-stopped", {"true"}, static_cast<uint16_t>(vaztest::engine_status("exec_stopped_status")),
       vaztest::engine_answer("exec_stopped_text")},
      {"no such container", "vaz-exec-none", {"true"}, 404,
       vaztest::engine_answer_in_json("no_such_container_text", "vaz-exec-none")},
      {"no command", "vaz-exec-running", {}, 599, "no command to run"},
  };
  for (const Case& c : cases) {
    Pieces pieces;
    DockerError error;
    EXPECT_FALSE(exec(c.container, command(c.cmd), pieces, error)) << c.what;
    EXPECT_EQ(error.code, c.code) << c.what;
    EXPECT_NE(error.message.find(c.message_part), std::string::npos) << c.what << ": " << error.message;
    // A refused run must not have called the callback at all.
    EXPECT_TRUE(pieces.empty()) << c.what;
  }
}

// ------------------------------------------------------------------ terminal

// Reads the session until its output holds text (or ends, or 20 s pass);
// returns all output read.
std::string read_until(Terminal& session, const std::string& text, bool& ended) {
  std::string seen;
  ended = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The search covers everything read so far, so a text split over two reads is still found.
  // Output that follows the text in the same read belongs to this call's result and is not seen by
  // the next call.
  while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd poll_fd = {session.fd(), POLLIN, 0};
    // The short wait lets the loop check its deadline five times a second while the session is
    // silent.
    if (poll(&poll_fd, 1, 200) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(session.fd(), buffer, sizeof buffer);
    // Both end of file and a read error count as the end of the session.
    if (got <= 0) {
      ended = true;
      break;
    }
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  return seen;
}

// A failed assertion here returns from this helper only; the calling test goes on.
void type(Terminal& session, const std::string& text) {
  ASSERT_EQ(write(session.fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST_F(ExecEngine, TerminalSessionTypesReadsResizesAndEndsWithTheExitCode) {
  run_detached("vaz-exec-tty");
  DockerError error;
  const boost::shared_ptr<Terminal> session = Exec::terminal("vaz-exec-tty", command({"sh"}), 24, 80, error);
  ASSERT_TRUE(session) << error.code << " " << error.message;
  bool ended = false;

  // stty prints rows before columns, and the typed line holds no digits, so "24 80" can only come
  // from the command's answer.
  type(*session, "stty size\n");
  EXPECT_NE(read_until(*session, "24 80", ended).find("24 80"), std::string::npos);
  // The echo of the typed line shows the expression, only the shell's
  // answer shows its value.
  type(*session, "echo $((6*7))\n");
  // The terminal turns each newline of the output into \r\n, hence the pattern around 42.
  EXPECT_NE(read_until(*session, "\r\n42\r\n", ended).find("\r\n42\r\n"), std::string::npos);

  ASSERT_TRUE(session->resize(33, 101, error)) << error.code << " " << error.message;
  type(*session, "stty size\n");
  EXPECT_NE(read_until(*session, "33 101", ended).find("33 101"), std::string::npos);

  type(*session, "exit 5\n");
  // The session does not print this text, so the call reads on until the session ends or 20 s
  // pass; ended tells which of the two happened.
  read_until(*session, "\x01never", ended);
  EXPECT_TRUE(ended);
  const boost::optional<int64_t> code = session->exit_code(error);
  ASSERT_TRUE(code) << error.code << " " << error.message;
  EXPECT_EQ(*code, 5);
}

TEST_F(ExecEngine, TerminalCtrlCReachesTheCommand) {
  run_detached("vaz-exec-ctrl-c");
  DockerError error;
  // The shell's wait returns as soon as a trapped signal arrives, so the trap runs at once instead
  // of after the 30 s sleep.
  const boost::shared_ptr<Terminal> session = Exec::terminal(
      "vaz-exec-ctrl-c", command({"sh", "-c", "trap 'echo caught; exit 9' INT; echo ready; sleep 30 & wait"}),
      0, 0, error);
  ASSERT_TRUE(session) << error.code << " " << error.message;
  bool ended = false;
  // The trap is set before ready is printed. Sending Ctrl-C earlier could end the shell before it
  // can catch the signal.
  EXPECT_NE(read_until(*session, "ready", ended).find("ready"), std::string::npos);
  // Byte 3 is the terminal's interrupt character: the terminal turns it into SIGINT for the
  // foreground processes rather than passing it on as input.
  type(*session, "\x03");
  EXPECT_NE(read_until(*session, "caught", ended).find("caught"), std::string::npos);
  read_until(*session, "\x01never", ended);
  EXPECT_TRUE(ended);
  const boost::optional<int64_t> code = session->exit_code(error);
  ASSERT_TRUE(code) << error.code << " " << error.message;
  // The 9 comes from the trap's own exit, so the command handled the signal and was not killed by
  // it.
  EXPECT_EQ(*code, 9);
}

TEST_F(ExecEngine, TerminalInAStoppedContainerIsRefused) {
  made.insert("vaz-exec-tty-stopped");
  docker.docker_ok("create --name vaz-exec-tty-stopped busybox:latest sleep 100");
  DockerError error;
  EXPECT_FALSE(Exec::terminal("vaz-exec-tty-stopped", command({"sh"}), 24, 80, error));
  // The same status as for a run without a terminal in a stopped container.
  EXPECT_EQ(error.code, vaztest::engine_status("exec_stopped_status"));
}

}  // namespace
