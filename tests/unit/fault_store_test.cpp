// Store faults: the disk, the directory and other processes misbehaving.
//
// | fault                                      | expected outcome                                  |
// |--------------------------------------------|---------------------------------------------------|
// | file system full (64 KiB tmpfs, filled)    | save false; the old text intact; a first save     |
// |                                            | leaves no file; no temporary file; saves work     |
// |                                            | again once there is room                          |
// | directory read-only (remounted tmpfs)      | load works; load for writing empty; save false;   |
// |                                            | remove leaves the file; a command reports 599     |
// |                                            | "profile load error" and sends nothing            |
// | directory missing                          | list empty with one log line; load empty; save    |
// |                                            | false; a command still reaches the engine         |
// | profile file that is a directory           | load empty both ways; save false; remove leaves   |
// |                                            | it; list skips it; a command reports 599          |
// | file replaced while a process waits        | the waiter reads the new file, not the old one    |
// | file removed while a process waits         | the waiter gets nothing, and logs the vanished    |
// |                                            | file; no file is created                          |
// | holder killed (SIGKILL)                    | the lock is free at once                          |
// | 16 processes mixing load, save, remove,    | every file parses; no temporary file; every       |
// | list for a bounded time                    | increment a process saw saved is in the counter   |

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <json/reader.h>

#include "profiles/profile_file.h"  // Profile::LockedFile: the held descriptor
#include "support/fake_engine.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/profile_dir.h"
#include "support/sample_profile.h"
#include "support/store_checks.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/profile.h"

namespace {

using vaztest::Child;

typedef std::chrono::steady_clock Clock;

long elapsed_ms(Clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

Profile make_profile(const std::string& name, const std::string& cmd) {
  return vaztest::sample_profile(name, "id-" + name, cmd);
}

// Saves a fresh profile and lets go of its file.
bool save_new(const std::string& name, const std::string& cmd) {
  Profile profile = make_profile(name, cmd);
  return profile.save();
}

std::string cmd_of(const std::string& name) {
  const boost::shared_ptr<Profile> profile = Profile::load(name, false);
  return profile ? profile->cmd : std::string("<none>");
}

// Whether text is a profile file the store reads.
bool is_profile_text(const std::string& text) {
  Json::Value value;
  if (!Json::Reader().parse(text, value, true)) return false;
  try {
    return static_cast<bool>(Profile::from_json(value));
  } catch (const std::exception&) {
    return false;
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether a load that began at start gave up for the lock limit (rather
// than for what it read).
bool waited_out(Clock::time_point start) { return elapsed_ms(start) >= VAZTEST_LOCK_LIMIT_MS; }


// A one-way pipe for "ready" and "go" between processes.
class Signal {
 public:
  Signal() {
    if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Signal() {
    close(fds_[0]);
    close(fds_[1]);
  }
  void raise() const { (void)!write(fds_[1], "x", 1); }
  // False when nothing came within the time.
  bool await(int timeout_ms = 10000) const {
    pollfd ready = {fds_[0], POLLIN, 0};
    if (poll(&ready, 1, timeout_ms) != 1) return false;
    char byte;
    return read(fds_[0], &byte, 1) == 1;
  }

 private:
  int fds_[2];
};

// How long the process mix runs: VAZTEST_SOAK_SECONDS, 3 s when unset (the
// test suite); scripts/reliability-figures runs it longer for its figures.
int soak_seconds() {
  const char* text = std::getenv("VAZTEST_SOAK_SECONDS");
  const int seconds = text == nullptr ? 0 : std::atoi(text);
  return seconds > 0 ? seconds : 3;
}

class FaultStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    // A run that died with its tmpfs mounted left it there.
    while (is_mount_point(profiles.path())) umount2(profiles.path().c_str(), MNT_DETACH);
  }

  // Whether directory (with its trailing slash) is where something is
  // mounted, by /proc/self/mountinfo.
  static bool is_mount_point(std::string directory) {
    directory.pop_back();
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
      // Fields: id, parent, major:minor, root, mount point, ...
      std::istringstream fields(line);
      std::string skip;
      std::string point;
      fields >> skip >> skip >> skip >> skip >> point;
      if (point == directory) return true;
    }
    return false;
  }

  void TearDown() override { unmount(); }

  // A tmpfs of bytes at the profile directory, from now on.
  void mount_tmpfs(size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    ASSERT_EQ(0, mount("tmpfs", profiles.path().c_str(), "tmpfs", 0, options.c_str()))
        << std::strerror(errno);
    mounted = true;
  }

  void remount_read_only() {
    ASSERT_EQ(0, mount("tmpfs", profiles.path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr))
        << std::strerror(errno);
  }

  void unmount() {
    if (mounted && umount2(profiles.path().c_str(), MNT_DETACH) != 0) {
      ADD_FAILURE() << "cannot unmount " << profiles.path() << ": " << std::strerror(errno);
    }
    mounted = false;
  }

  // Fills the file system with a file of its own until no byte fits.
  void fill() {
    const std::string path = profiles.path() + "filler";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, block.data(), 1) > 0) {
    }
    EXPECT_EQ(ENOSPC, errno);
    close(fd);
  }

  // The directory's entries other than the filler.
  std::vector<std::string> profile_entries() const {
    std::vector<std::string> entries = profiles.entries();
    entries.erase(std::remove(entries.begin(), entries.end(), "filler"), entries.end());
    return entries;
  }

  vaztest::ProfileDir profiles;
  bool mounted = false;
};

TEST_F(FaultStoreTest, FullFileSystem) {
  mount_tmpfs(64 * 1024);
  ASSERT_TRUE(save_new("web", "first"));
  const std::string before = profiles.read("web");
  fill();

  std::string large(16 * 1024, 'x');
  {
    Profile unheld = make_profile("web", large);
    EXPECT_FALSE(unheld.save());
    EXPECT_FALSE(unheld.locked_file);
  }
  {
    const boost::shared_ptr<Profile> held = Profile::load("web", true);
    ASSERT_TRUE(held);
    held->cmd = large;
    EXPECT_FALSE(held->save());
    // Still held, and still the old file: a reader waits, then reads it.
    EXPECT_TRUE(held->locked_file);
  }
  EXPECT_EQ(before, profiles.read("web"));
  EXPECT_EQ("first", cmd_of("web"));
  EXPECT_FALSE(save_new("db", large));
  EXPECT_EQ(std::vector<std::string>{"web.config"}, profile_entries());

  // An adoption on a full disk gives its profile, stores nothing, and the
  // command goes on.
  {
    vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
    const std::string document = R"({"Id": "4f2c", "Name": "/db", "Config": {"Env": [")" +
                                 large + R"("]}})";
    engine.expect(vaztest::Reply::with_status(200, document));
    engine.expect(vaztest::Reply::with_status(204));
    DockerError error;
    Container::start("db", error);
    EXPECT_EQ(0, error.code) << error.message;
    EXPECT_EQ(2u, engine.requests().size());
  }
  EXPECT_EQ(std::vector<std::string>{"web.config"}, profile_entries());

  ASSERT_EQ(0, unlink((profiles.path() + "filler").c_str()));
  EXPECT_TRUE(save_new("web", large));
  EXPECT_EQ(large, cmd_of("web"));
  EXPECT_TRUE(save_new("db", "second"));
  EXPECT_EQ((std::vector<std::string>{"db.config", "web.config"}), profile_entries());
}

TEST_F(FaultStoreTest, ReadOnlyDirectory) {
  mount_tmpfs(1 << 20);
  ASSERT_TRUE(save_new("web", "first"));
  const std::string before = profiles.read("web");
  remount_read_only();

  EXPECT_EQ("first", cmd_of("web"));
  EXPECT_FALSE(Profile::load("web", true));
  EXPECT_FALSE(save_new("web", "second"));
  EXPECT_FALSE(save_new("db", "second"));
  Profile gone = make_profile("web", "");
  gone.remove();
  EXPECT_EQ(before, profiles.read("web"));
  EXPECT_EQ((std::vector<std::string>{"id-web", "web"}), Profile::list(true));

  vaztest::expect_start_refused("web");
}

TEST_F(FaultStoreTest, MissingDirectory) {
  profiles.remove_directory();
  vaztest::LogCapture log;
  EXPECT_TRUE(Profile::list(false).empty());
  EXPECT_EQ(1u, log.texts().size());
  EXPECT_FALSE(Profile::load("web", false));
  EXPECT_FALSE(Profile::load("web", true));
  EXPECT_FALSE(save_new("web", "first"));

  // Without a store the command still reaches the engine (adoption
  // cannot store the profile, which it reports by nothing).
  {
    vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
    const std::string document = R"({"Id": "4f2c", "Name": "/web"})";
    engine.expect(vaztest::Reply::with_status(200, document));
    engine.expect(vaztest::Reply::with_status(204));
    DockerError error;
    Container::start("web", error);
    EXPECT_EQ(0, error.code) << error.message;
    EXPECT_EQ(2u, engine.requests().size());
  }
  struct stat status;
  EXPECT_NE(0, stat(profiles.path().c_str(), &status)) << "the store created its directory";
  profiles.create_directory();
}

TEST_F(FaultStoreTest, ProfileFileThatIsADirectory) {
  ASSERT_EQ(0, mkdir(profiles.file("web").c_str(), 0700));
  ASSERT_TRUE(save_new("db", "first"));
  EXPECT_TRUE(Profile::is_name("web"));
  EXPECT_FALSE(Profile::load("web", false));
  EXPECT_FALSE(Profile::load("web", true));
  EXPECT_FALSE(save_new("web", "first"));
  Profile gone = make_profile("web", "");
  gone.remove();
  struct stat status;
  ASSERT_EQ(0, stat(profiles.file("web").c_str(), &status));
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ((std::vector<std::string>{"db"}), Profile::list(false));

  vaztest::expect_start_refused("web");
}

// Another process holds web while this one waits for it; the holder then
// replaces or removes the file and lets go.
TEST_F(FaultStoreTest, FileReplacedOrRemovedWhileAProcessWaits) {
  struct Case {
    const char* what;
    std::function<void(Profile&)> change;
    std::string expected;  // cmd of what the waiter loads
    bool file_left;
  };
  const std::vector<Case> cases = {
      {"replaced", [](Profile& held) { held.cmd = "second"; held.save(); }, "second", true},
      {"removed", [](Profile& held) { held.remove(); }, "<none>", false},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.what);
    ASSERT_TRUE(save_new("web", "first"));
    Signal held;
    Signal go;
    Child holder([&] {
      const boost::shared_ptr<Profile> profile = Profile::load("web", true);
      if (!profile) return 1;
      held.raise();
      if (!go.await()) return 2;
      item.change(*profile);
      return 0;
    });
    ASSERT_TRUE(held.await());
    vaztest::LogCapture log;
    std::string loaded;
    std::thread waiter([&] { loaded = cmd_of("web"); });
    // The waiter has the old file open and waits for its lock.
    EXPECT_TRUE(vaztest::has_open(getpid(), profiles.file("web")));
    go.raise();
    EXPECT_EQ(0, holder.wait());
    waiter.join();
    EXPECT_EQ(item.expected, loaded);
    if (item.file_left) {
      EXPECT_EQ("second", cmd_of("web"));
    } else {
      EXPECT_TRUE(profiles.entries().empty());
      EXPECT_TRUE(log.has("Fail on fstat or stat, err = [No such file or directory]"));
    }
    unlink(profiles.file("web").c_str());
  }
}

// SIGKILL at random moments of a process that loads, changes and saves web
// in a loop: the lock is free at once, the file holds one whole text, and
// the next save leaves no temporary file behind.
TEST_F(FaultStoreTest, HolderKilledFreesTheLockAtOnce) {
  ASSERT_TRUE(save_new("web", "0"));
  std::mt19937 random(8);
  const int kKills = 20;
  for (int kill_number = 0; kill_number < kKills; ++kill_number) {
    SCOPED_TRACE("kill " + std::to_string(kill_number));
    Signal started;
    Child worker([&] {
      started.raise();
      for (int round = 1;; ++round) {
        const boost::shared_ptr<Profile> profile = Profile::load("web", true);
        if (!profile) return 1;
        profile->cmd = std::to_string(round);
        profile->save();
      }
    });
    ASSERT_TRUE(started.await());
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ASSERT_EQ(0, kill(worker.pid(), SIGKILL));
    EXPECT_EQ(128 + SIGKILL, worker.wait());

    const Clock::time_point start = Clock::now();
    const boost::shared_ptr<Profile> after = Profile::load("web", true);
    ASSERT_TRUE(after);
    // The lock limit is VAZTEST_LOCK_LIMIT_MS; a lock that outlived its
    // holder would take all of it.
    EXPECT_LT(elapsed_ms(start), VAZTEST_LOCK_LIMIT_MS / 3);
    EXPECT_TRUE(is_profile_text(profiles.read("web")));
    EXPECT_TRUE(after->save());
    EXPECT_EQ(std::vector<std::string>{"web.config"}, profiles.entries());
  }
  std::printf("[ figures  ] holders killed: %d\n", kKills);
}

// The mix: every process owns one counter member of the shared profile
// "counter" and increments it under the write lock, recording each save
// that returned true; it also saves and removes a profile of its own (whose
// last state it knows) and the shared "churn", reads and lists. Afterwards
// the counters equal the recorded increments.
TEST_F(FaultStoreTest, SixteenProcessesLoseNothing) {
  const int kProcesses = 16;
  const int kSeconds = soak_seconds();
  const int kMaxOperations = 20000;
  {
    Profile counter = make_profile("counter", "");
    ASSERT_TRUE(counter.save());
  }
  struct Report {
    int increments = 0;
    int operations = 0;
    int lock_timeouts = 0;
    int bad_reads = 0;
    int own_exists = 0;  // 1 when its own profile file should exist
    char own_cmd[32] = {0};
  };
  std::vector<int> pipes(kProcesses);
  std::vector<std::unique_ptr<Child>> children;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(kSeconds);
  for (int index = 0; index < kProcesses; ++index) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    pipes[index] = fds[0];
    children.emplace_back(new Child([&, index, fds] {
      close(fds[0]);
      std::mt19937 random(static_cast<unsigned>(index) * 7919u + 1u);
      const std::string member = "P" + std::to_string(index);
      const std::string own = "own" + std::to_string(index);
      Report report;
      const std::set<std::string> known_prefixes = {"counter", "own", "churn", "id-"};
      while (Clock::now() < deadline && report.operations < kMaxOperations) {
        ++report.operations;
        switch (random() % 8) {
          case 0:
          case 1:
          case 2: {
            const Clock::time_point start = Clock::now();
            const boost::shared_ptr<Profile> counter = Profile::load("counter", true);
            if (!counter) {
              ++(waited_out(start) ? report.lock_timeouts : report.bad_reads);
              break;
            }
            std::string& value = counter->env_variables[member];
            value = std::to_string(value.empty() ? 1 : std::stoi(value) + 1);
            if (counter->save()) ++report.increments;
            break;
          }
          case 3: {
            const Clock::time_point start = Clock::now();
            const boost::shared_ptr<Profile> counter = Profile::load("counter", false);
            if (!counter) ++(waited_out(start) ? report.lock_timeouts : report.bad_reads);
            break;
          }
          case 4: {
            const std::string cmd = std::to_string(random());
            Profile mine = make_profile(own, cmd);
            if (mine.save()) {
              report.own_exists = 1;
              std::snprintf(report.own_cmd, sizeof report.own_cmd, "%s", cmd.c_str());
            }
            break;
          }
          case 5: {
            Profile mine = make_profile(own, "");
            mine.remove();
            report.own_exists = Profile::is_name(own) ? 1 : 0;
            break;
          }
          case 6: {
            Profile churn = make_profile("churn", std::to_string(index));
            if (random() % 2 == 0) {
              churn.save();
            } else {
              churn.remove();
            }
            break;
          }
          default: {
            for (const std::string& key : Profile::list(true)) {
              bool known = false;
              for (const std::string& prefix : known_prefixes) {
                known = known || key.compare(0, prefix.size(), prefix) == 0;
              }
              if (!known) ++report.bad_reads;
            }
            if (Profile::id2name("id-counter") != "counter") ++report.bad_reads;
            break;
          }
        }
      }
      const bool sent = write(fds[1], &report, sizeof report) == sizeof report;
      close(fds[1]);
      return sent ? 0 : 3;
    }));
    close(fds[1]);
  }

  std::vector<Report> reports(kProcesses);
  for (int index = 0; index < kProcesses; ++index) {
    EXPECT_EQ(sizeof(Report), static_cast<size_t>(read(pipes[index], &reports[index], sizeof(Report))));
    close(pipes[index]);
    EXPECT_EQ(0, children[index]->wait()) << "process " << index;
  }

  const boost::shared_ptr<Profile> counter = Profile::load("counter", false);
  ASSERT_TRUE(counter);
  int operations = 0;
  int increments = 0;
  int timeouts = 0;
  for (int index = 0; index < kProcesses; ++index) {
    SCOPED_TRACE("process " + std::to_string(index));
    const Report& report = reports[index];
    operations += report.operations;
    increments += report.increments;
    timeouts += report.lock_timeouts;
    EXPECT_EQ(0, report.bad_reads);
    const std::string member = "P" + std::to_string(index);
    const std::string saved =
        counter->env_variables.count(member) ? counter->env_variables.at(member) : "0";
    EXPECT_EQ(std::to_string(report.increments), saved);
    const std::string own = "own" + std::to_string(index);
    EXPECT_EQ(report.own_exists == 1, Profile::is_name(own));
    if (report.own_exists == 1) {
      EXPECT_EQ(report.own_cmd, cmd_of(own));
    }
  }
  for (const std::string& entry : profiles.entries()) {
    SCOPED_TRACE(entry);
    const size_t suffix = entry.rfind(".config");
    EXPECT_TRUE(suffix != std::string::npos && suffix + 7 == entry.size()) << "not a profile file";
    EXPECT_TRUE(is_profile_text(read_file(profiles.path() + entry)));
  }
  std::printf("[ figures  ] store mix: %d processes, %d operations, %d saved increments, "
              "%d lock waits past the limit, %d s\n",
              kProcesses, operations, increments, timeouts, kSeconds);
}

}  // namespace

// ------------------------------------------------ directory sync after rename

namespace {

// The fault seam of the next test: while armed, fsync of a directory fails
// with EIO in this process, as on a disk that fails its writes. The
// library's calls of fsync reach this definition, which stands in for the C
// library's in this test program; unarmed it is the system call itself.
std::atomic<bool> fail_directory_sync{false};

}  // namespace

extern "C" int fsync(int fd) {
  struct stat info;
  if (fail_directory_sync.load() && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

// The command of a profile file's text; "<none>" when it is none.
std::string cmd_in(const std::string& text) {
  Json::Value value;
  if (!Json::Reader().parse(text, value, true) || !value.isObject()) return "<none>";
  return value["cmd"].asString();
}

// Whether the profile holds, locked, the very file that its name names.
bool holds_file_of_its_name(const vaztest::ProfileDir& profiles, const Profile& profile) {
  struct stat held;
  struct stat named;
  return profile.locked_file && fstat(profile.locked_file->fd(), &held) == 0 &&
         stat(profiles.file(profile.name).c_str(), &named) == 0 && held.st_ino == named.st_ino &&
         held.st_dev == named.st_dev;
}

// A save whose new file took its name but whose directory could not be
// synced afterwards returns false (durability unknown), logs it as such,
// and leaves the profile holding the new file that is on disk: a first
// save, a save of a held profile, a save that replaces an unheld file, and
// a save under a new name. The next save that syncs returns true.
TEST(DirectorySync, FailureAfterTheRenameLeavesTheNewFileHeldAndSaysSo) {
  vaztest::ProfileDir profiles;
  const std::string kLogged =
      "Profile web written, but its directory could not be synced: the new file may not survive a power loss";
  struct Case {
    const char* what;
    std::function<boost::shared_ptr<Profile>()> prepare;  // the profile to save, cmd "second"
  };
  const Case cases[] = {
      {"first save", [] { return boost::make_shared<Profile>(make_profile("web", "second")); }},
      {"held profile",
       [] {
         EXPECT_TRUE(save_new("web", "first"));
         boost::shared_ptr<Profile> held = Profile::load("web", true);
         if (held) held->cmd = "second";
         return held;
       }},
      {"unheld over a file",
       [] {
         EXPECT_TRUE(save_new("web", "first"));
         return boost::make_shared<Profile>(make_profile("web", "second"));
       }},
      {"held under a new name",
       [] {
         EXPECT_TRUE(save_new("old", "first"));
         boost::shared_ptr<Profile> held = Profile::load("old", true);
         if (held) {
           held->name = "web";
           held->cmd = "second";
         }
         return held;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& entry : profiles.entries()) unlink((profiles.path() + entry).c_str());
    const boost::shared_ptr<Profile> profile = c.prepare();
    ASSERT_TRUE(profile);
    vaztest::LogCapture log;
    fail_directory_sync = true;
    const bool saved = profile->save();
    fail_directory_sync = false;
    EXPECT_FALSE(saved);
    EXPECT_EQ(std::vector<std::string>{kLogged}, log.texts());
    // Read without a lock: the profile holds the file.
    EXPECT_EQ("second", cmd_in(profiles.read("web")));
    EXPECT_TRUE(holds_file_of_its_name(profiles, *profile));
    EXPECT_EQ("web", profile->file_name);
    profile->cmd = "third";
    EXPECT_TRUE(profile->save());
    EXPECT_TRUE(holds_file_of_its_name(profiles, *profile));
    profile->locked_file.reset();
    EXPECT_EQ("third", cmd_of("web"));
    for (const std::string& entry : profiles.entries()) {
      EXPECT_TRUE(entry == "web.config" || entry == "old.config") << "a temporary file is left: " << entry;
    }
  }
}

}  // namespace
