#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/writer.h>

#include "profiles/profile_file.h"  // Profile::LockedFile: the held descriptor
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/profile_dir.h"
#include "support/sample_profile.h"
#include "vazivedereziv/profile.h"

namespace {

using vaztest::Child;
using vaztest::Gate;

typedef boost::shared_ptr<Profile> ProfilePtr;
typedef std::chrono::steady_clock Clock;

using vaztest::styled;

Profile make_profile(const std::string& name, const std::string& cmd) {
  return vaztest::sample_profile(name, "id-" + name, cmd);
}

class StoreProcessTest : public ::testing::Test {
 protected:
  vaztest::ProfileDir dir;
};

TEST_F(StoreProcessTest, ConcurrentIncrementsLoseNoUpdate) {
  Profile counter = make_profile("counter", "count");
  ASSERT_TRUE(counter.save());
  counter.locked_file.reset();
  // Each child tells through the pipe how many of its increments it saw
  // saved. A load that waits out the lock limit (a loaded machine) skips
  // its round: the counter must then hold exactly the increments saved.
  int saved[2];
  ASSERT_EQ(0, pipe(saved));
  std::vector<std::unique_ptr<Child>> children;
  for (int c = 0; c < 8; ++c) {
    children.emplace_back(new Child([&saved] {
      int32_t increments = 0;
      for (int round = 0; round < 200; ++round) {
        const ProfilePtr profile = Profile::load("counter", true);
        if (!profile) continue;
        ++profile->memory_limit;
        if (!profile->save()) return 2;
        ++increments;
      }
      return write(saved[1], &increments, sizeof increments) == sizeof increments ? 0 : 3;
    }));
  }
  for (auto& child : children) EXPECT_EQ(0, child->wait());
  close(saved[1]);
  int64_t increments = 0;
  int32_t told = 0;
  while (read(saved[0], &told, sizeof told) == sizeof told) increments += told;
  close(saved[0]);
  EXPECT_GT(increments, 0);
  const ProfilePtr result = Profile::load("counter", false);
  ASSERT_TRUE(result);
  EXPECT_EQ(increments, result->memory_limit);
  EXPECT_EQ(std::vector<std::string>{"counter.config"}, dir.entries());
}

TEST_F(StoreProcessTest, WaiterGetsTheHoldersSavedTextOnceReleased) {
  dir.write("shared", styled(make_profile("shared", "v1")));
  Gate gate;
  Child waiter([&gate] {
    gate.pass();
    const ProfilePtr profile = Profile::load("shared", true);
    return profile && profile->cmd == "v2" ? 0 : 1;
  });
  ProfilePtr holder = Profile::load("shared", true);
  ASSERT_TRUE(holder);
  gate.open(1);
  ASSERT_TRUE(waiter.has_open(dir.file("shared")));
  holder->cmd = "v2";
  ASSERT_TRUE(holder->save());
  // The save replaced the file and released the old one; the waiter waits
  // on for the holder's turn at the name, and must then read the new file,
  // not the old one it opened first.
  EXPECT_TRUE(waiter.running());
  holder.reset();
  EXPECT_EQ(0, waiter.wait());
}

TEST_F(StoreProcessTest, HeldPastTheLimitGivesNothing) {
  dir.write("busy", styled(make_profile("busy", "v1")));
  Gate gate;
  const auto waits_in_vain = [&gate](bool for_write) {
    return [&gate, for_write] {
      gate.pass();
      const Clock::time_point start = Clock::now();
      if (Profile::load("busy", for_write)) return 1;
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      return waited.count() >= VAZTEST_LOCK_LIMIT_MS - 50 ? 0 : 2;
    };
  };
  Child writer(waits_in_vain(true));
  Child reader(waits_in_vain(false));
  const ProfilePtr holder = Profile::load("busy", true);
  ASSERT_TRUE(holder);
  gate.open(2);
  EXPECT_EQ(0, writer.wait());
  EXPECT_EQ(0, reader.wait());
}

TEST_F(StoreProcessTest, FileRemovedWhileWaitingIsNotRecreated) {
  dir.write("gone", styled(make_profile("gone", "v1")));
  Gate gate;
  Child waiter([&gate] {
    gate.pass();
    vaztest::LogCapture log;
    const ProfilePtr profile = Profile::load("gone", true);
    const std::vector<std::string> expected = {"Fail on fstat or stat, err = [No such file or directory]"};
    return (profile ? 1 : 0) | (log.texts() == expected ? 0 : 2);
  });
  ProfilePtr holder = Profile::load("gone", true);
  ASSERT_TRUE(holder);
  gate.open(1);
  ASSERT_TRUE(waiter.has_open(dir.file("gone")));
  holder->remove();
  holder.reset();
  EXPECT_EQ(0, waiter.wait());
  EXPECT_TRUE(dir.entries().empty());
}

// A write error (the file size limit) fails the save and keeps the old text,
// for a profile holding nothing, one holding its file, and a first save.
TEST_F(StoreProcessTest, WriteFailureKeepsTheOldText) {
  const std::string old_text = styled(make_profile("p", "old"));
  for (const std::string kind : {"unheld", "held", "first"}) {
    SCOPED_TRACE(kind);
    if (kind != "first") dir.write("p", old_text);
    const std::vector<std::string> before = dir.entries();
    const std::string path = dir.file("p");
    Child child([&kind, &path] {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit = {8192, 8192};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
      ProfilePtr profile(new Profile(make_profile("p", "")));
      if (kind == "held") profile = Profile::load("p", true);
      if (!profile) return 11;
      profile->cmd = std::string(64 * 1024, 'x');
      const int fd_before = profile->locked_file ? profile->locked_file->fd() : -1;
      if (profile->save()) return 1;
      const int fd_after = profile->locked_file ? profile->locked_file->fd() : -1;
      if (fd_before != fd_after) return 2;
      // A held profile still holds its file, locked; an unheld one holds none.
      const int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      const bool locked = other >= 0 && flock(other, LOCK_SH | LOCK_NB) != 0;
      if (other >= 0) close(other);
      return locked == (kind == "held") ? 0 : 3;
    });
    EXPECT_EQ(0, child.wait());
    EXPECT_EQ(before, dir.entries());
    if (kind != "first") {
      EXPECT_EQ(old_text, dir.read("p"));
    }
  }
}

// Saves killed at random instants: the file always holds one complete text
// (or, before a first save, nothing), at most one temporary file is left,
// and the next save removes it.
TEST_F(StoreProcessTest, KilledSavesLeaveACompleteText) {
  const std::string name = "crash.config";  // ".config" in the name itself
  const std::string temp = ".vaz-save-crash%2Econfig.";  // then the process and a number
  const std::string file = name + ".config";
  Profile versions[2] = {make_profile(name, std::string(512 * 1024, 'a')),
                         make_profile(name, std::string(512 * 1024, 'b'))};
  for (int i = 0; i < 400; ++i) versions[1].env_variables["VAR" + std::to_string(i)] = std::string(100, 'v');
  const std::string texts[2] = {styled(versions[0]), styled(versions[1])};

  // Delays are spread over about two saves, whatever the build type.
  Profile timing = versions[0];
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(timing.save());
  const auto save_us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count() / 4;
  timing.locked_file.reset();

  std::mt19937 random(20240613);
  std::uniform_int_distribution<long> delay_us(0, 2 * save_us);
  int temps_left = 0;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    // Every fifth round starts without a file, so first saves die too.
    if (round % 5 == 0) unlink(dir.file(name).c_str());
    const bool had_file = access(dir.file(name).c_str(), F_OK) == 0;
    Child saver([&versions] {
      Profile profile = versions[0];
      for (int i = 0;; ++i) {
        const Profile& next = versions[i % 2];
        profile.cmd = next.cmd;
        profile.env_variables = next.env_variables;
        profile.save();
      }
      return 0;
    });
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    kill(saver.pid(), SIGKILL);
    ASSERT_EQ(128 + SIGKILL, saver.wait());

    const std::vector<std::string> entries = dir.entries();
    bool has_temp = false;
    for (const std::string& entry : entries) {
      const bool is_temp = entry.compare(0, temp.size(), temp) == 0;
      ASSERT_TRUE(entry == file || is_temp) << entry;
      ASSERT_FALSE(is_temp && has_temp) << "a second temporary file";
      has_temp = has_temp || is_temp;
    }
    const bool has_file = std::find(entries.begin(), entries.end(), file) != entries.end();
    if (has_file) {
      const std::string text = dir.read(name);
      ASSERT_TRUE(text == texts[0] || text == texts[1]) << text.size() << " bytes";
    } else {
      ASSERT_FALSE(had_file);
    }
    if (has_temp) {
      ++temps_left;
      Profile next = versions[round % 2];
      ASSERT_TRUE(next.save());
      EXPECT_EQ(std::vector<std::string>{file}, dir.entries());
      EXPECT_EQ(texts[round % 2], dir.read(name));
    }
  }
  EXPECT_GT(temps_left, 0);
}

// A killed save of an earlier process with the same process id (the id was
// reused, or the process ran another program since) left entries under the
// names this process's saves will take: the saves still succeed, and once
// the process is gone the next save removes what is left.
TEST_F(StoreProcessTest, EntriesLeftUnderOurOwnProcessIdDoNotStopASave) {
  const std::string stem = ".vaz-save-p.";
  Child saver([this, &stem] {
    const std::string own = stem + std::to_string(getpid()) + ".";
    for (int sequence = 0; sequence < 64; ++sequence) {
      std::ofstream(dir.path() + own + std::to_string(sequence)) << "left by a killed save";
    }
    for (int round = 0; round < 3; ++round) {
      Profile profile = make_profile("p", "round " + std::to_string(round));
      if (!profile.save()) return 1 + round;
    }
    return 0;
  });
  EXPECT_EQ(0, saver.wait());
  EXPECT_EQ(styled(make_profile("p", "round 2")), dir.read("p"));
  Profile next = make_profile("p", "after");
  ASSERT_TRUE(next.save());
  EXPECT_EQ(std::vector<std::string>{"p.config"}, dir.entries());
}

}  // namespace

// A held profile that saves while it holds a file other than the one its
// name names (its name changed, or it was removed), killed at random
// instants: the file it holds keeps its text, and the file of its name is
// absent or holds one complete text.
TEST_F(StoreProcessTest, KilledSavesUnderAnotherNameLeaveCompleteFiles) {
  struct Case {
    const char* what;
    std::string saved_as;  // the name the saves write
    bool removed;
  };
  const std::vector<Case> cases = {{"name changed", "web2", false}, {"removed", "web", true}};
  const std::string original = styled(make_profile("web", "original"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Profile versions[2] = {make_profile(c.saved_as, std::string(256 * 1024, 'a')),
                           make_profile(c.saved_as, std::string(128 * 1024, 'b'))};
    for (Profile& version : versions) version.id = "id-web";
    const std::string texts[2] = {styled(versions[0]), styled(versions[1])};
    std::mt19937 random(77);
    std::uniform_int_distribution<long> delay_us(0, 20000);
    for (int round = 0; round < 60; ++round) {
      SCOPED_TRACE(round);
      for (const std::string& entry : dir.entries()) unlink((dir.path() + entry).c_str());
      dir.write("web", original);
      Child saver([&c, &versions] {
        const ProfilePtr profile = Profile::load("web", true);
        if (!profile) return 1;
        if (c.removed) profile->remove();
        profile->name = c.saved_as;
        for (int i = 0;; ++i) {
          profile->cmd = versions[i % 2].cmd;
          profile->save();
        }
        return 0;
      });
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
      kill(saver.pid(), SIGKILL);
      ASSERT_EQ(128 + SIGKILL, saver.wait());

      if (!c.removed) {
        ASSERT_EQ(original, dir.read("web"));
      }
      const std::string target = dir.file(c.saved_as);
      if (access(target.c_str(), F_OK) == 0) {
        const std::string text = dir.read(c.saved_as);
        // Killed before its remove, the saver leaves the original in place.
        const bool untouched = c.removed && text == original;
        ASSERT_TRUE(text == texts[0] || text == texts[1] || untouched) << text.size() << " bytes";
      }
    }
  }
}
