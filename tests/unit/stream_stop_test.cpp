// Ending streams from outside and the faults of their connections: a stop
// handle tripped from another thread while the scripted engine is silent,
// a deadline, a child forked inside a callback, heads that never end, exec
// input the engine stops taking, and the last line of an event stream.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/optional.hpp>
#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include "support/fake_engine.h"
#include "support/frames.h"
#include "vazivedereziv/vazivedereziv.h"

namespace {

using vaztest::FakeEngine;
using vaztest::frame;
using vaztest::Pieces;
using vaztest::Reply;

// Long enough never to pass on a loaded machine; the waits end on their
// condition.
constexpr int kPatienceMs = 60000;

const char kInspect[] = R"({"Id":"c0ffee","Name":"/web","Config":{"Tty":false},"State":{}})";
const char kFramedHead[] = "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.docker.raw-stream\r\n\r\n";
const char kChunkedHead[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
const char kUpgraded[] =
    "HTTP/1.1 101 UPGRADED\r\nContent-Type: application/vnd.docker.raw-stream\r\n"
    "Connection: Upgrade\r\nUpgrade: tcp\r\n\r\n";

// A reply on the thread's connection before a stream opens its own, closed
// so that the one-connection-at-a-time fake engine takes the stream's.
Reply closing(int status, const std::string& body) { return Reply::with_status(status, body).then_close(); }

// Bytes followed by silence on an open connection.
Reply then_silent(const std::string& bytes) { return Reply::raw(bytes).silence_after(bytes.size()); }

std::string chunk(const std::string& text) {
  char size[24];
  std::snprintf(size, sizeof size, "%zx\r\n", text.size());
  return size + text + "\r\n";
}

const std::string kEvent = R"({"Type":"container","Action":"start","Actor":{"ID":"a"},"time":1714521600})";
const std::string kProgress = R"({"status":"Downloading","progressDetail":{"current":5,"total":9},"id":"l"})" "\r\n";

DockerError untouched() {
  DockerError error;
  error.code = 777;
  error.message = "untouched";
  return error;
}

class StreamStop : public ::testing::Test {
 protected:
  StreamStop() : engine_(new FakeEngine(VAZTEST_FAKE_SOCKET)) {}

  void fresh_engine() {
    engine_.reset();
    engine_.reset(new FakeEngine(VAZTEST_FAKE_SOCKET));
  }

  std::unique_ptr<FakeEngine> engine_;
};

// What one operation gave once it returned; handed_out counts pieces (or
// events, or progress calls) as they come, for another thread to wait on.
struct Outcome {
  bool succeeded = false;
  DockerError error = untouched();
  std::size_t handed_out = 0;

  void hand_out() {
    std::lock_guard<std::mutex> lock(mutex);
    ++handed_out;
    changed.notify_all();
  }
  void wait_for_pieces(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::milliseconds(kPatienceMs), [&] { return handed_out >= count; });
  }

  std::mutex mutex;
  std::condition_variable changed;
};

struct StopCase {
  const char* what;
  std::vector<Reply> script;
  // Trip once this many replies were played (the last one holds silent).
  std::size_t played;
  std::function<void(const StopHandle&, Outcome&)> call;
  bool succeeds;
  uint16_t code;
  const char* text;
  std::size_t handed_out;
};

std::vector<StopCase> stop_cases() {
  return {
      {"followed logs",
       {closing(200, kInspect), then_silent(kFramedHead + frame(1, "early\n"))},
       2,
       [](const StopHandle& stop, Outcome& out) {
         LogOptions options;
         options.follow = true;
         out.succeeded = Container::logs("web", options,
                                         [&out](StdStream, const std::string&) {
                                           out.hand_out();
                                           return true;
                                         },
                                         out.error, stop);
       },
       true, 777, "untouched", 1},
      {"events",
       {then_silent(kChunkedHead + chunk(kEvent + "\n"))},
       1,
       [](const StopHandle& stop, Outcome& out) {
         out.succeeded = EngineEvent::watch({}, boost::posix_time::ptime(), boost::posix_time::ptime(),
                                            [&out](const EngineEvent&) {
                                              out.hand_out();
                                              return true;
                                            },
                                            out.error, stop);
       },
       true, 777, "untouched", 1},
      {"wait",
       {then_silent(kChunkedHead)},
       1,
       [](const StopHandle& stop, Outcome& out) {
         out.succeeded = static_cast<bool>(Container::wait("web", out.error, stop));
       },
       false, 599, "wait stopped by its stop handle", 0},
      // A pull keeps the receive limit, so this engine never falls silent:
      // it pours out progress, and the stop still ends it.
      {"pull",
       {Reply::raw(kChunkedHead + chunk(kProgress)).then_endless(chunk(kProgress))},
       0,
       [](const StopHandle& stop, Outcome& out) {
         Image::pull("", Image::Name("busybox", "latest"),
                     Image::Progress([&out](uint64_t) {
                       out.hand_out();
                       return true;
                     }),
                     out.error, stop);
         out.succeeded = out.error.code == 777;
       },
       false, 599, "pull stopped by its stop handle", 1},
      {"exec output",
       {closing(201, R"({"Id":"e1"})"), then_silent(kFramedHead + frame(1, "early\n"))},
       2,
       [](const StopHandle& stop, Outcome& out) {
         ExecOptions options;
         options.cmd = {"top"};
         out.succeeded = static_cast<bool>(Exec::run("web", options,
                                                     [&out](StdStream, const std::string&) {
                                                       out.hand_out();
                                                       return true;
                                                     },
                                                     out.error, stop));
       },
       false, 777, "untouched", 1},
      {"exec with input",
       {closing(201, R"({"Id":"e1"})"), then_silent(kUpgraded + frame(1, "early\n"))},
       2,
       [](const StopHandle& stop, Outcome& out) {
         int input[2];
         if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) return;
         ExecOptions options;
         options.cmd = {"cat"};
         // Input that stays open and quiet.
         options.input = input[0];
         out.succeeded = static_cast<bool>(Exec::run("web", options,
                                                     [&out](StdStream, const std::string&) {
                                                       out.hand_out();
                                                       return true;
                                                     },
                                                     out.error, stop));
         close(input[0]);
         close(input[1]);
       },
       false, 777, "untouched", 1},
      {"terminal before the engine started it",
       {closing(201, R"({"Id":"e1"})"), then_silent("")},
       2,
       [](const StopHandle& stop, Outcome& out) {
         ExecOptions options;
         options.cmd = {"sh"};
         out.succeeded = static_cast<bool>(Exec::terminal("web", options, 0, 0, out.error, stop));
       },
       false, 599, "exec stopped by its stop handle", 0},
  };
}

TEST_F(StreamStop, AStopFromAnotherThreadEndsEveryKindOfStreamOnASilentEngine) {
  for (const StopCase& c : stop_cases()) {
    SCOPED_TRACE(c.what);
    fresh_engine();
    for (const Reply& reply : c.script) engine_->expect(reply);
    StopHandle stop;
    Outcome out;
    // Once the engine has said all it will and the operation has handed
    // out what came: then the operation is waiting on the silent engine.
    std::thread stopper([&] {
      if (c.played > 0) {
        engine_->wait_for_replies(c.played, kPatienceMs);
      } else {
        engine_->wait_for_requests(1, kPatienceMs);
      }
      out.wait_for_pieces(c.handed_out);
      stop.stop();
    });
    c.call(stop, out);
    stopper.join();
    EXPECT_TRUE(stop.stopped());
    EXPECT_EQ(out.succeeded, c.succeeds);
    EXPECT_EQ(out.error.code, c.code);
    EXPECT_EQ(out.error.message, c.text);
    if (c.played > 0) {
      EXPECT_EQ(out.handed_out, c.handed_out);
    } else {
      EXPECT_GE(out.handed_out, c.handed_out);
    }
  }
}

TEST_F(StreamStop, ADeadlineIsAStopWhenItPasses) {
  engine_->expect(closing(200, kInspect));
  engine_->expect(then_silent(kFramedHead + frame(1, "early\n")));
  StopHandle stop;
  stop.stop_after(std::chrono::milliseconds(200));
  LogOptions options;
  options.follow = true;
  Pieces pieces;
  DockerError error = untouched();
  EXPECT_TRUE(Container::logs("web", options,
                              [&pieces](StdStream stream, const std::string& piece) {
                                pieces.emplace_back(stream, piece);
                                return true;
                              },
                              error, stop));
  EXPECT_TRUE(stop.stopped());
  EXPECT_EQ(pieces, (Pieces{{StdStream::out, "early\n"}}));
  EXPECT_EQ(error.code, 777);
}

TEST_F(StreamStop, AStoppedHandleStopsTheNextStreamBeforeItsRequestUntilReset) {
  StopHandle stop;
  stop.stop();
  DockerError error = untouched();
  EXPECT_FALSE(Container::wait("web", error, stop));
  EXPECT_EQ(error.message, "wait stopped by its stop handle");
  EXPECT_EQ(engine_->requests().size(), 0u);

  stop.reset();
  EXPECT_FALSE(stop.stopped());
  engine_->expect(Reply::chunked(200, {R"({"StatusCode":3})"}));
  EXPECT_EQ(Container::wait("web", error, stop), boost::optional<int64_t>(3));
}

// ------------------------------------------------------------------- fork

TEST_F(StreamStop, AChildForkedInsideALogCallbackNeverReadsTheParentsStream) {
  std::string rest;
  for (int line = 2; line <= 50; ++line) rest += frame(1, "line " + std::to_string(line) + "\n");
  engine_->expect(closing(200, kInspect));
  const std::string first = kFramedHead + frame(1, "line 1\n");
  // The rest comes once the parent forked (the child was told to go on).
  engine_->expect(Reply::raw(first + rest).in_pieces(first.size()).pause_between(300).then_close());
  const pid_t parent = getpid();
  pid_t child = -1;
  Pieces pieces;
  DockerError error = untouched();
  const bool ended = Container::logs("web", LogOptions(),
                                     [&](StdStream stream, const std::string& piece) {
                                       pieces.emplace_back(stream, piece);
                                       if (pieces.size() == 1) child = fork();
                                       return true;
                                     },
                                     error);
  if (getpid() != parent) {
    // The child: its run failed at once, with the one piece it saw before.
    const bool right = !ended && error.code == 599 &&
                       error.message ==
                           "stream stopped in a forked child: its connection stays with the process that opened it" &&
                       pieces.size() == 1;
    _exit(right ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's run did not fail as it should";
  EXPECT_TRUE(ended) << error.code << " " << error.message;
  ASSERT_EQ(pieces.size(), 50u);
  for (int line = 1; line <= 50; ++line) {
    EXPECT_EQ(pieces[line - 1].second, "line " + std::to_string(line) + "\n");
  }
}

// ------------------------------------------------------------------- heads

TEST_F(StreamStop, AHeadThatNeverEndsIsRefusedAtTheParsersBound) {
  // 4 MiB of header lines: beyond any head the engine writes.
  std::string padding;
  while (padding.size() < (4u << 20)) padding += "X-Padding: " + std::string(1000, 'p') + "\r\n";
  struct Case {
    const char* what;
    std::vector<Reply> script;
    std::function<bool(DockerError&)> call;
  };
  const std::vector<Case> cases = {
      {"upgraded head",
       {closing(201, R"({"Id":"e1"})"),
        Reply::raw("HTTP/1.1 101 UPGRADED\r\n" + padding + "\r\n").then_close()},
       [](DockerError& error) {
         ExecOptions options;
         options.cmd = {"sh"};
         return static_cast<bool>(Exec::terminal("web", options, 0, 0, error));
       }},
      {"log head",
       {closing(200, kInspect), Reply::raw("HTTP/1.1 200 OK\r\n" + padding + "\r\n").then_close()},
       [](DockerError& error) {
         return Container::logs("web", LogOptions(), [](StdStream, const std::string&) { return true; }, error);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_engine();
    for (const Reply& reply : c.script) engine_->expect(reply);
    DockerError error = untouched();
    EXPECT_FALSE(c.call(error));
    EXPECT_EQ(error.code, 0);
    EXPECT_EQ(error.message, "the Docker Engine sent a reply that is not valid HTTP");
  }
}

// ------------------------------------------------------------- exec input

TEST_F(StreamStop, InputTheEngineStopsTakingFailsTheRun) {
  engine_->expect(closing(201, R"({"Id":"e1"})"));
  // The engine starts the command and closes without reading its input.
  engine_->expect(Reply::raw(kUpgraded + frame(1, "partial\n")).then_close());
  // An input that always has more to give, so that input is left over
  // however the threads are scheduled when the engine closes.
  const int input = open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_NE(input, -1);
  ExecOptions options;
  options.cmd = {"cat"};
  options.input = input;
  DockerError error = untouched();
  const boost::optional<int64_t> code =
      Exec::run("web", options, [](StdStream, const std::string&) { return true; }, error);
  close(input);
  EXPECT_FALSE(code);
  EXPECT_EQ(error.code, 599);
  EXPECT_EQ(error.message, "the command's input was not delivered whole: the engine stopped taking it");
}

// ------------------------------------------------------------ event lines

TEST_F(StreamStop, TheLastEventCountsWithoutItsLineBreakOnlyWhenItIsAnEvent) {
  struct Case {
    const char* what;
    std::string last;
    bool succeeds;
    std::size_t events;
  };
  const std::vector<Case> cases = {
      {"an event", kEvent, true, 2},
      {"an event and blanks", kEvent + " \r", true, 2},
      {"blanks only", " ", true, 1},
      {"cut short", kEvent.substr(0, 30), false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_engine();
    engine_->expect(Reply::chunked(200, {kEvent + "\n", c.last}));
    DockerError error = untouched();
    std::size_t events = 0;
    EXPECT_EQ(EngineEvent::watch({}, boost::posix_time::ptime(), boost::posix_time::ptime(),
                                 [&events](const EngineEvent& event) {
                                   events += event.action == "start";
                                   return true;
                                 },
                                 error),
              c.succeeds);
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(error.code, c.succeeds ? 777 : 599);
  }
}

}  // namespace
