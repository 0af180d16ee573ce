// Watching containers against the throwaway Docker Engine: logs split by
// stream and in order, a large log in bounded memory, following until the
// container stops while the callback uses the library, resource samples,
// waiting for an exit code, and the engine's event stream.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include "support/profile_dir.h"
#include "support/engine_differences.h"
#include "support/engine_test.h"
#include "support/frames.h"
#include "support/real_engine.h"
#include "vazivedereziv/vazivedereziv.h"

namespace {

using vaztest::shell_quote;

using vaztest::Piece;
using vaztest::Pieces;

// Runs until it is stopped, and exits at once on TERM.
using vaztest::kServe;

// The result is UTC, and a ptime carries no zone of its own, so callers that compare it or pass it
// on must treat it as UTC.
boost::posix_time::ptime now() { return boost::posix_time::microsec_clock::universal_time(); }

// The resident memory of this process in bytes.
uint64_t resident_bytes() {
  // The first two numbers of statm are the total and the resident size, both in pages; size is
  // read only to get past it. If the file cannot be read, both stay 0 and so does the result.
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0;
  uint64_t resident = 0;
  statm >> size >> resident;
  // Pages to bytes: 2560 resident pages of 4096 bytes give 10485760.
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// The docker command, through the inherited docker member, prepares the containers and serves as
// the second opinion; the library's calls are what the tests judge.
class StreamsEngine : public vaztest::EngineTest {
 protected:
  // Blocks until the container has stopped, and returns at once if it already has. It goes through
  // the docker command, so the log tests do not depend on Container::wait.
  void wait_exit(const std::string& name) { docker.docker_ok("wait " + shell_quote(name)); }

  // Gathers each piece with its stream in the order of the callbacks. The pieces come back even
  // when the call fails, so a caller has to look at ok as well.
  Pieces logs(const std::string& name, const LogOptions& options, DockerError& error, bool& ok) {
    Pieces pieces;
    ok = Container::logs(name, options,
                         [&pieces](StdStream stream, const std::string& piece) {
                           pieces.emplace_back(stream, piece);
                           return true;
                         },
                         error);
    return pieces;
  }
};

// ---------------------------------------------------------------------- logs

TEST_F(StreamsEngine, LogsComeBackSplitByStreamAndInOrderAlsoWithTailAndSince) {
  // The pauses keep the engine's two pipe readers from racing each other.
  run_detached("vaz-logs", "echo o1; sleep 0.3; echo e1 >&2; sleep 0.3; echo o2; sleep 0.3; echo e2 >&2");
  // Without follow a log read covers only what has been written so far, so all four lines must be
  // out before the first read.
  wait_exit("vaz-logs");
  const Pieces all = {{StdStream::out, "o1\n"}, {StdStream::err, "e1\n"}, {StdStream::out, "o2\n"},
                      {StdStream::err, "e2\n"}};
  DockerError error;
  bool ok = false;
  EXPECT_EQ(logs("vaz-logs", LogOptions(), error, ok), all);
  EXPECT_TRUE(ok) << error.code << " " << error.message;

  LogOptions tail;
  tail.tail = 2;
  // The tail counts lines over both streams together: 2 gives o2 and e2, not two lines of each
  // stream.
  EXPECT_EQ(logs("vaz-logs", tail, error, ok), Pieces(all.begin() + 2, all.end()));
  EXPECT_TRUE(ok);

  // The engine's own timestamps, and a start time taken from the third.
  LogOptions stamped;
  stamped.timestamps = true;
  const Pieces with_times = logs("vaz-logs", stamped, error, ok);
  // Fatal on a mismatch, because the next line indexes the third element.
  ASSERT_EQ(with_times.size(), 4u);
  const std::string& third = with_times[2].second;
  ASSERT_NE(third.find(' '), std::string::npos) << third;
  // A stamped line is the time, one space, then the text, so everything after the first space must
  // be the unstamped line.
  EXPECT_EQ(third.substr(third.find(' ') + 1), "o2\n");
  LogOptions since;
  since.since = time_from_go(third.substr(0, third.find(' ')));
  ASSERT_FALSE(since.since.is_special()) << third;
  const Pieces from_third = logs("vaz-logs", since, error, ok);
  EXPECT_TRUE(ok);
  if (vaztest::engine_does("logs_since_fraction")) {
    // The third line itself is expected, so a start time equal to a line's own time includes that
    // line.
    EXPECT_EQ(from_third, Pieces(all.begin() + 2, all.end()));
  } else {
    // Whole seconds only: what came earlier in the third's second is there too.
    ASSERT_GE(from_third.size(), 2u);
    // Only the last two pieces are certain. With lines at .1, .4, .7 and 1.0 of a second, a start
    // cut to the whole second brings back o1 and e1 too.
    EXPECT_EQ(Pieces(from_third.end() - 2, from_third.end()), Pieces(all.begin() + 2, all.end()));
  }
}

// A terminal joins both outputs into one byte stream, so nothing is left to tell stderr from
// stdout, and it turns each newline into a carriage return and a newline.
TEST_F(StreamsEngine, LogsOfAContainerWithATerminalAreRawStdout) {
  made.insert("vaz-logs-tty");
  docker.docker_ok("run -d -t --name vaz-logs-tty busybox:latest sh -c " +
                   shell_quote("echo out; echo err >&2"));
  wait_exit("vaz-logs-tty");
  DockerError error;
  bool ok = false;
  std::string all;
  for (const Piece& piece : logs("vaz-logs-tty", LogOptions(), error, ok)) {
    EXPECT_EQ(piece.first, StdStream::out);
    // Raw output has no frames to mark where a write ended, so the pieces may be cut anywhere and
    // only the joined text is compared.
    all += piece.second;
  }
  EXPECT_TRUE(ok);
  EXPECT_EQ(all, "out\r\nerr\r\n");
}

TEST_F(StreamsEngine, A50MegabyteLogStreamsThroughInBoundedMemory) {
  const uint64_t size = 50u * 1024u * 1024u;
  // Each line is 72 characters and a newline. head cuts at the exact byte count: 52428800 is
  // 718202 lines of 73 bytes and a last one of 54 bytes without a newline.
  run_detached("vaz-logs-big", "yes 0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz | "
                               "head -c " + std::to_string(size));
  wait_exit("vaz-logs-big");
  // Measured after the container has finished, so the growth counted below is that of the reading
  // alone.
  const uint64_t before = resident_bytes();
  uint64_t total = 0;
  uint64_t pieces = 0;
  std::size_t largest = 0;
  // Starting from before keeps peak - before from wrapping below zero in unsigned arithmetic if
  // resident memory shrinks.
  uint64_t peak = before;
  DockerError error;
  EXPECT_TRUE(Container::logs("vaz-logs-big", LogOptions(),
                              [&](StdStream stream, const std::string& piece) {
                                EXPECT_EQ(stream, StdStream::out);
                                total += piece.size();
                                largest = std::max(largest, piece.size());
                                // Each sample opens and reads a file under /proc, so only every
                                // 4096th piece takes one. At one line per piece that is a sample
                                // about every 299 kB, 175 in all.
                                if (++pieces % 4096 == 0) peak = std::max(peak, resident_bytes());
                                return true;
                              },
                              error))
      << error.code << " " << error.message;
  // An exact match rules out lost and repeated bytes, and covers the unterminated last line.
  EXPECT_EQ(total, size);
  // One line per piece: nothing is gathered beyond a frame.
  EXPECT_LE(largest, 80u);
#if !defined(__SANITIZE_ADDRESS__)
  // A whole copy would be 50 MB; the stream needs a few buffers. (Under
  // AddressSanitizer freed memory is held back in quarantine, so resident
  // memory says nothing there.)
  EXPECT_LT(peak - before, 8u * 1024u * 1024u) << "resident memory grew by " << (peak - before);
#else
  static_cast<void>(peak);
#endif
}

TEST_F(StreamsEngine, FollowEndsWhenTheContainerStopsWhileTheCallbackUsesTheLibrary) {
  run_detached("vaz-follow", std::string("echo ready; ") + kServe);
  LogOptions follow;
  follow.follow = true;
  boost::shared_ptr<Container> seen;
  std::string output;
  DockerError error;
  const bool ok = Container::logs(
      "vaz-follow", follow,
      [&](StdStream, const std::string& piece) {
        output += piece;
        // The text is searched in the gathered output, as the line could arrive in parts. Once
        // seen is set, later pieces do not load and stop again.
        if (!seen && output.find("ready\n") != std::string::npos) {
          // Another operation of the library, from inside the stream.
          seen = Container::load("vaz-follow");
          // Must come after the load: seen is a record of the container while it ran, which is why
          // running is still true further down. The stop is also what ends the followed stream.
          Container::stop("vaz-follow");
        }
        return true;
      },
      error);
  EXPECT_TRUE(ok) << error.code << " " << error.message;
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->running);
  EXPECT_EQ(seen->name, "vaz-follow");
  EXPECT_EQ(output, "ready\n");
  EXPECT_EQ(docker.docker_ok("inspect -f {{.State.Running}} vaz-follow"), "false");
}

// ------------------------------------------------------------------- stats

TEST_F(StreamsEngine, StatsOfABusyAnIdleAndAStoppedContainer) {
  run_detached("vaz-busy", "while :; do :; done");
  run_detached("vaz-idle", kServe);
  made.insert("vaz-stopped");
  // Created but never started, so it has no process to measure; the library is expected to answer
  // with zeros, not with an error.
  docker.docker_ok("create --name vaz-stopped busybox:latest true");

  DockerError error;
  const boost::optional<ContainerStats> busy = Container::stats("vaz-busy", error);
  ASSERT_TRUE(busy) << error.code << " " << error.message;
  EXPECT_GT(busy->cpu_percent, 20.0);
  EXPECT_GT(busy->memory_usage, 0u);
  EXPECT_GE(busy->memory_limit, busy->memory_usage);
  EXPECT_GE(busy->pids, 1u);
  EXPECT_FALSE(busy->read.is_special());

  const boost::optional<ContainerStats> idle = Container::stats("vaz-idle", error);
  ASSERT_TRUE(idle);
  EXPECT_LT(idle->cpu_percent, 10.0);
  EXPECT_GE(idle->pids, 1u);
  EXPECT_GT(idle->memory_usage, 0u);

  DockerError untouched;
  // A marker value: a successful call must leave the caller's error as it was.
  untouched.code = 777;
  const boost::optional<ContainerStats> stopped = Container::stats("vaz-stopped", untouched);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(untouched.code, 777);
  EXPECT_EQ(stopped->cpu_percent, 0.0);
  EXPECT_EQ(stopped->memory_usage, 0u);
  EXPECT_EQ(stopped->pids, 0u);
  EXPECT_EQ(stopped->block_read + stopped->block_write + stopped->network_rx + stopped->network_tx, 0u);

  EXPECT_FALSE(Container::stats("vaz-no-such-container", error));
  EXPECT_EQ(error.code, 404);
}

// -------------------------------------------------------------------- wait

TEST_F(StreamsEngine, WaitGivesTheExitCode) {
  // The sleep lets the first wait begin while the container is still running; the second wait then
  // meets it stopped.
  run_detached("vaz-wait", "sleep 1; exit 3");
  DockerError error;
  EXPECT_EQ(Container::wait("vaz-wait", error), boost::optional<int64_t>(3));
  // Stopped already: at once, the same code.
  EXPECT_EQ(Container::wait("vaz-wait", error), boost::optional<int64_t>(3));
  EXPECT_FALSE(Container::wait("vaz-no-such-container", error));
  EXPECT_EQ(error.code, 404);
}

// ------------------------------------------------------------------ events

TEST_F(StreamsEngine, EventsArriveInOrderWithTheNameAndAFilterLeavesOthersOut) {
  // The second of slack on either side keeps events at the edges inside the window. As until lies
  // in the future when watch is called, the stream may stay open until that moment passes.
  const boost::posix_time::ptime since = now() - boost::posix_time::seconds(1);
  // Not "vaz-events-other": the engine's container filter also takes
  // names that merely begin with the value.
  for (const std::string name : {"vaz-events", "vaz-other-events"}) {
    docker.docker_ok("create --name " + name + " busybox:latest true");
    docker.docker_ok("start " + name);
    // A plain rm refuses a running container, so its end is awaited first.
    docker.docker_ok("wait " + name);
    docker.docker_ok("rm " + name);
  }
  const boost::posix_time::ptime until = now() + boost::posix_time::seconds(1);
  std::vector<std::string> actions;
  std::set<std::string> names;
  DockerError error;
  EXPECT_TRUE(EngineEvent::watch({{"type", {"container"}}, {"container", {"vaz-events"}}}, since, until,
                                 [&](const EngineEvent& event) {
                                   actions.push_back(event.action);
                                   // A missing name becomes a visible "(none)" in the set
                                   // comparison, where at() alone would throw inside the callback.
                                   names.insert(event.attributes.count("name") ? event.attributes.at("name")
                                                                               : "(none)");
                                   EXPECT_EQ(event.type, "container");
                                   EXPECT_FALSE(event.time.is_special());
                                   return true;
                                 },
                                 error))
      << error.code << " " << error.message;
  std::vector<std::string> expected;
  // The engines differ in the events they send for such a run, so the expected actions come as
  // words separated by spaces; their order counts.
  std::istringstream words(vaztest::engine_answer("container_run_events"));
  for (std::string word; words >> word;) expected.push_back(word);
  EXPECT_EQ(actions, expected);
  EXPECT_EQ(names, std::set<std::string>{"vaz-events"});
}

TEST_F(StreamsEngine, AnEngineRestartEndsTheEventStreamWithTheDocumentedError) {
  std::promise<std::pair<bool, DockerError>> outcome;
  std::future<std::pair<bool, DockerError>> result = outcome.get_future();
  std::promise<void> first_event;
  // The watch has no end time, so only the restart should end it. It blocks, hence the thread:
  // first_event tells the test that the stream is open, and outcome carries the result back.
  std::thread watcher([&outcome, &first_event] {
    DockerError error;
    bool told = false;
    // From a minute back, so that the engine's own past events prove the
    // stream is open before the restart.
    const bool ok = EngineEvent::watch({}, now() - boost::posix_time::minutes(1), boost::posix_time::ptime(),
                                       [&](const EngineEvent&) {
                                         // A promise can be set only once; a second set_value
                                         // would throw, so told guards it.
                                         if (!told) first_event.set_value();
                                         told = true;
                                         return true;
                                       },
                                       error);
    // If the watch ends without any event, this still releases the test, which would otherwise
    // wait for first_event forever.
    if (!told) first_event.set_value();
    outcome.set_value(std::make_pair(ok, error));
  });
  made.insert("vaz-events-restart");
  // Gives the stream at least one event, even if the engine was idle during the past minute.
  docker.docker_ok("create --name vaz-events-restart busybox:latest true");
  // Restarting earlier could hit the engine before the stream is open, and the test would then see
  // a failed connection, not a broken stream.
  first_event.get_future().wait();
  docker.restart_engine();
  if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the event stream did not end after the engine restart";
    watcher.detach();
    return;
  }
  watcher.join();
  const std::pair<bool, DockerError> ended = result.get();
  EXPECT_FALSE(ended.first);
  // No HTTP status applies, since the stream had already begun when it broke; compare the 404 for
  // an unknown container.
  EXPECT_EQ(ended.second.code, 0);
  EXPECT_EQ(ended.second.message, "the Docker Engine closed the stream before its end");
}

}  // namespace
