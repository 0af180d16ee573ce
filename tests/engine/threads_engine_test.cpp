// The library from many threads at once against the throwaway engine:
// every thread mixes inspections, lists, exec runs, logs and profile saves
// and loads, and each checks that every answer is about its own container
// or profile; and exec input of tens of megabytes through cat, byte-exact.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/engine_test.h"
#include "support/real_engine.h"
#include "support/sample_profile.h"
#include "vazivedereziv/vazivedereziv.h"

namespace {

using vaztest::shell_quote;

class ThreadsEngine : public vaztest::EngineTest {};

// The wrong answers of all threads, for the report.
class Faults {
 public:
  void add(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (texts_.size() < 20) texts_.push_back(text);
    ++count_;
  }
  int count() const { return count_; }
  std::string text() const {
    std::string all;
    for (const std::string& line : texts_) all += line + "\n";
    return all;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
  std::atomic<int> count_{0};
};

TEST_F(ThreadsEngine, SixteenThreadsMixingOperationsEachGetTheirOwnAnswers) {
  constexpr int kContainers = 4;
  constexpr int kThreads = 16;
  constexpr int kRounds = 6;
  std::vector<std::string> names;
  for (int i = 0; i < kContainers; ++i) {
    names.push_back("vaz-thread-" + std::to_string(i));
    // The log's first line names the container.
    run_detached(names.back(), "echo " + names.back() + "; " + vaztest::kServe);
  }
  Faults faults;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string& name = names[t % kContainers];
      const std::string profile_name = "vaz-thread-profile-" + std::to_string(t);
      const std::string who = "thread " + std::to_string(t) + " (" + name + "): ";
      for (int round = 0; round < kRounds; ++round) {
        DockerError error;
        const Json::Value document = Container::inspect(name, error);
        if (!document.isObject() || document["Name"].asString() != "/" + name) {
          faults.add(who + "inspect gave " + document["Name"].asString() + " " + error.message);
        }

        const std::vector<std::string> listed = Container::list(error);
        if (std::find(listed.begin(), listed.end(), name) == listed.end()) {
          faults.add(who + "list lacks it: " + error.message);
        }

        ExecOptions options;
        options.cmd = {"echo", name, std::to_string(t)};
        std::string output;
        const boost::optional<int64_t> code = Exec::run(
            name, options,
            [&output](StdStream, const std::string& piece) {
              output += piece;
              return true;
            },
            error);
        if (!code || *code != 0 || output != name + " " + std::to_string(t) + "\n") {
          faults.add(who + "exec gave \"" + output + "\" " + error.message);
        }

        std::string log;
        LogOptions log_options;
        if (!Container::logs(name, log_options,
                             [&log](StdStream, const std::string& piece) {
                               log += piece;
                               return true;
                             },
                             error) ||
            log.rfind(name + "\n", 0) != 0) {
          faults.add(who + "logs gave \"" + log + "\" " + error.message);
        }

        Profile written = vaztest::sample_profile(profile_name, "id-" + std::to_string(t) + "-" +
                                                                    std::to_string(round));
        if (!written.save()) faults.add(who + "profile save failed");
        written.locked_file.reset();
        const boost::shared_ptr<Profile> read = Profile::load(profile_name, false);
        if (!read || read->name != profile_name || read->id != written.id) {
          faults.add(who + "profile load gave " + (read ? read->name + " " + read->id : "nothing"));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(faults.count(), 0) << faults.text();
}

TEST_F(ThreadsEngine, ExecInputOfTensOfMegabytesComesBackThroughCatByteExact) {
  signal(SIGPIPE, SIG_IGN);
  run_detached("vaz-exec-cat");
  // Not a repeated byte: a lost or doubled block shows.
  std::string input;
  input.reserve(40u << 20);
  for (uint32_t block = 0; input.size() < (40u << 20); ++block) {
    input += "block " + std::to_string(block) + " " + std::string(block % 977, 'a' + block % 26) + "\n";
  }
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  std::thread writer([&] {
    const char* at = input.data();
    std::size_t left = input.size();
    while (left > 0) {
      const ssize_t written = write(pipe_fds[1], at, left);
      if (written <= 0) break;
      at += written;
      left -= static_cast<std::size_t>(written);
    }
    close(pipe_fds[1]);
  });
  ExecOptions options;
  options.cmd = {"cat"};
  options.input = pipe_fds[0];
  std::string output;
  output.reserve(input.size());
  std::string errors;
  DockerError error;
  const boost::optional<int64_t> code = Exec::run(
      "vaz-exec-cat", options,
      [&](StdStream stream, const std::string& piece) {
        (stream == StdStream::out ? output : errors) += piece;
        return true;
      },
      error);
  // A writer the run left blocked gets EPIPE (not the signal) and ends.
  close(pipe_fds[0]);
  writer.join();
  ASSERT_TRUE(code) << error.code << " " << error.message;
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(errors, "");
  EXPECT_EQ(output.size(), input.size());
  EXPECT_TRUE(output == input) << "the output differs from the input";
}

}  // namespace
