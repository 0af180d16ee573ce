// Waiting for a held profile: the waiter sleeps until the holder lets go (it
// is not woken by the holder's saves), gives up at its deadline, and a mix
// of this release's processes and processes that lock as older releases did
// loses no update.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include "support/child_process.h"
#include "support/profile_dir.h"
#include "support/sample_profile.h"
#include "support/store_checks.h"
#include "support/text_file.h"
#include "vazivedereziv/profile.h"
#include "vazivedereziv/settings.h"

namespace {

using vaztest::Child;
using vaztest::Gate;

typedef boost::shared_ptr<Profile> ProfilePtr;
typedef std::chrono::steady_clock Clock;

Profile make_profile(const std::string& name, const std::string& cmd) {
  return vaztest::sample_profile(name, "id-" + name, cmd);
}

// One line of /proc/PID/status ("voluntary_ctxt_switches"), as its number.
long status_number(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, key.size() + 1, key + ":") == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// Whether the single-threaded process pid is asleep in poll now.
bool asleep_in_poll(pid_t pid) {
  std::ifstream syscall_file("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  syscall_file >> number;
  return number == SYS_poll || number == SYS_ppoll;
}

// Waits (up to a minute, in 1 ms steps) until condition holds.
bool eventually(const std::function<bool()>& condition) {
  const Clock::time_point end = Clock::now() + std::chrono::minutes(1);
  while (!condition()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// This process's lock limit set to limit.
bool set_lock_limit(std::chrono::milliseconds limit) {
  Settings settings = Settings::get();
  settings.lock_limit = limit;
  return Settings::set(settings);
}

class StoreTurnTest : public ::testing::Test {
 protected:
  vaztest::ProfileDir dir;
};

// The waiter's deadline is ten minutes away: it has the profile once the
// holder lets go, and it sleeps, without one wake-up, through the holder's
// twenty saves (each replaces the file it first opened).
TEST_F(StoreTurnTest, WaiterSleepsThroughTheHoldersSavesAndWakesAtTheRelease) {
  for (const bool for_write : {true, false}) {
    SCOPED_TRACE(for_write ? "writer waits" : "reader waits");
    dir.write("web", vaztest::styled(make_profile("web", "v0")));
    Gate gate;
    Child waiter([&gate, for_write] {
      if (!set_lock_limit(std::chrono::minutes(10))) return 10;
      gate.pass();
      const ProfilePtr profile = Profile::load("web", for_write);
      return profile && profile->cmd == "v20" ? 0 : 1;
    });
    ProfilePtr holder = Profile::load("web", true);
    ASSERT_TRUE(holder);
    gate.open(1);
    ASSERT_TRUE(eventually([&] { return asleep_in_poll(waiter.pid()); }));
    const long switches = status_number(waiter.pid(), "voluntary_ctxt_switches");
    for (int i = 1; i <= 20; ++i) {
      holder->cmd = "v" + std::to_string(i);
      ASSERT_TRUE(holder->save());
    }
    EXPECT_TRUE(asleep_in_poll(waiter.pid()));
    EXPECT_EQ(switches, status_number(waiter.pid(), "voluntary_ctxt_switches")) << "the waiter woke";
    holder.reset();
    EXPECT_EQ(0, waiter.wait());
  }
}

// A save that has to wait for its turn writes its text before it waits, and
// the holder's own saves leave that file alone; should the file be gone when
// the turn comes (saves of earlier releases remove every temporary file of
// the name while they hold it), the save writes it again.
TEST_F(StoreTurnTest, WaitingSaveHasItsTextWrittenBeforeItsTurn) {
  const std::string text = vaztest::styled(make_profile("web", "waiting"));
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "its file removed while it waits" : "its file kept");
    dir.write("web", vaztest::styled(make_profile("web", "v0")));
    Gate gate;
    Child saver([&gate] {
      if (!set_lock_limit(std::chrono::minutes(10))) return 10;
      gate.pass();
      Profile profile = make_profile("web", "waiting");
      return profile.save() ? 0 : 1;
    });
    ProfilePtr holder = Profile::load("web", true);
    ASSERT_TRUE(holder);
    gate.open(1);
    const std::string stem = ".vaz-save-web.";
    std::string draft;
    ASSERT_TRUE(eventually([&] {
      for (const std::string& entry : dir.entries()) {
        if (entry.compare(0, stem.size(), stem) == 0 && vaztest::read_text(dir.path() + entry) == text) {
          draft = entry;
          return true;
        }
      }
      return false;
    }));
    holder->cmd = "held";
    ASSERT_TRUE(holder->save());
    const std::vector<std::string> entries = dir.entries();
    EXPECT_NE(entries.end(), std::find(entries.begin(), entries.end(), draft)) << "the holder's save removed it";
    if (removed) {
      ASSERT_EQ(0, unlink((dir.path() + draft).c_str()));
    }
    holder.reset();
    EXPECT_EQ(0, saver.wait());
    EXPECT_EQ(text, dir.read("web"));
    EXPECT_EQ(std::vector<std::string>{"web.config"}, dir.entries());
  }
}

// A command on a profile another process holds waits out the lock limit and
// then fails as a command does when the store cannot read the profile.
TEST_F(StoreTurnTest, WaiterGivesUpAtItsDeadlineWithTheLimitsText) {
  dir.write("web", vaztest::styled(make_profile("web", "v0")));
  int held[2];
  int release[2];
  ASSERT_EQ(0, pipe(held));
  ASSERT_EQ(0, pipe(release));
  Child holder([&] {
    close(held[0]);
    close(release[1]);
    const ProfilePtr profile = Profile::load("web", true);
    char byte = 'h';
    if (!profile || write(held[1], &byte, 1) != 1) return 1;
    // Until the test is done with its wait (its end of the pipe closes).
    return read(release[0], &byte, 1) == 0 ? 0 : 2;
  });
  close(held[1]);
  close(release[0]);
  char byte;
  ASSERT_EQ(1, read(held[0], &byte, 1));
  const Clock::time_point start = Clock::now();
  vaztest::expect_start_refused("web");
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  EXPECT_GE(waited.count(), VAZTEST_LOCK_LIMIT_MS);
  close(release[1]);
  close(held[0]);
  EXPECT_EQ(0, holder.wait());
  // Once the holder is gone the profile is there again.
  EXPECT_TRUE(Profile::load("web", true));
}

// The counter member a process increments: memory_limit.
int counter_of(const std::string& text) {
  Json::Value value;
  if (!Json::Reader().parse(text, value, true)) return -1;
  return value["memory_limit"].asInt();
}

// One increment the way older releases saved: the profile file's own flock
// alone (taken blocking here), the inode checked against the path, then
// the text either rewritten in place (the first releases) or written into
// a new file renamed over the path (later ones, the new file locked first).
bool old_release_increment(const std::string& path, bool in_place, int round) {
  int fd = -1;
  for (;;) {
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) return false;
    struct stat held;
    struct stat named;
    if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino) break;
    close(fd);
  }
  std::string text;
  char chunk[4096];
  ssize_t got;
  while ((got = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
  Json::Value value;
  bool ok = Json::Reader().parse(text, value, true);
  value["memory_limit"] = value["memory_limit"].asInt() + 1;
  const std::string next = Json::StyledWriter().write(value);
  if (ok && in_place) {
    ok = ftruncate(fd, 0) == 0 && pwrite(fd, next.data(), next.size(), 0) == static_cast<ssize_t>(next.size());
  } else if (ok) {
    const std::string temp = path + ".old-" + std::to_string(getpid()) + "-" + std::to_string(round);
    const int fresh = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ok = fresh >= 0 && flock(fresh, LOCK_EX) == 0 &&
         write(fresh, next.data(), next.size()) == static_cast<ssize_t>(next.size()) &&
         rename(temp.c_str(), path.c_str()) == 0;
    if (fresh >= 0) close(fresh);
  }
  close(fd);
  return ok;
}

// Sixteen processes increment one counter: this release's, alone and mixed
// with processes that lock as older releases did. Not one increment is lost.
TEST_F(StoreTurnTest, SixteenProcessesLoseNoUpdate) {
  struct Case {
    const char* what;
    int old_in_place;  // processes of the first releases
    int old_renaming;  // processes of later releases
  };
  const Case cases[] = {{"this release only", 0, 0}, {"with older releases", 3, 3}};
  const int kProcesses = 16;
  const int kRounds = 60;
  const int kFailed = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Profile counter = make_profile("counter", "count");
    counter.memory_limit = 0;
    ASSERT_TRUE(counter.save());
    counter.locked_file.reset();
    const std::string path = dir.file("counter");
    std::vector<std::unique_ptr<Child>> children;
    for (int index = 0; index < kProcesses; ++index) {
      const bool in_place = index < c.old_in_place;
      const bool renaming = !in_place && index < c.old_in_place + c.old_renaming;
      // The exit code: the increments saved (a load may give up at the
      // lock limit on a loaded machine), or kFailed.
      children.emplace_back(new Child([&path, in_place, renaming] {
        int saved = 0;
        for (int round = 0; round < kRounds; ++round) {
          if (in_place || renaming) {
            if (!old_release_increment(path, in_place, round)) return kFailed;
            ++saved;
            continue;
          }
          const ProfilePtr profile = Profile::load("counter", true);
          if (!profile) continue;
          ++profile->memory_limit;
          if (!profile->save()) return kFailed;
          ++saved;
        }
        return saved;
      }));
    }
    int saved = 0;
    for (auto& child : children) {
      const int code = child->wait();
      EXPECT_NE(kFailed, code);
      saved += code;
    }
    EXPECT_EQ(saved, counter_of(dir.read("counter")));
    EXPECT_EQ(std::vector<std::string>{"counter.config"}, dir.entries());
  }
}

}  // namespace
