/*
 * Gives each test process its own folder, named by its process id, and installs the library
 * settings that point into it. use_settings registers an environment with GoogleTest, which calls
 * SetUp before the tests and TearDown after them. SetUp makes the root, clears folders left by
 * dead processes, makes its own folders and then calls the given settings function; a folder that
 * cannot be made or refused settings end the program with status 1.
 */
#include "support/test_settings.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace vaztest {
namespace {

const char kRunPrefix[] = "run-";

struct RunPaths {
  // Members are initialized in this order: folder needs owner, and the two below need folder.
  pid_t owner = getpid();
  std::string folder = std::string(VAZTEST_ROOT) + "/" + kRunPrefix + std::to_string(owner);
  std::string socket = folder + "/fake.sock";
  std::string profiles = folder + "/profiles/";
};

const RunPaths& run_paths() {
  // Never deleted, so the c_str() pointers handed out below stay valid until the process ends.
  static const RunPaths* const paths = new RunPaths;
  return *paths;
}

void make_folder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "test settings: cannot make %s: %s\n", path.c_str(), std::strerror(errno));
    std::exit(1);
  }
}

// The run folders of test processes that ended without their teardown (a
// crash, a timeout's kill).
void remove_abandoned_runs() {
  DIR* root = opendir(VAZTEST_ROOT);
  if (root == nullptr) return;
  std::vector<std::string> gone;
  while (const dirent* entry = readdir(root)) {
    const std::string name = entry->d_name;
    if (name.compare(0, sizeof kRunPrefix - 1, kRunPrefix) != 0) continue;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + sizeof kRunPrefix - 1, &end, 10);
    // run-12 gives 12; run-12x leaves end on the x and is skipped.
    if (pid <= 0 || *end != '\0') continue;
    // Signal 0 sends nothing and just tests for the process; ESRCH alone means it is gone, while a
    // refusal for lack of rights means it exists.
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) gone.push_back(name);
  }
  closedir(root);
  for (const std::string& name : gone) remove_scratch(std::string(VAZTEST_ROOT) + "/" + name);
}

class SettingsEnvironment : public ::testing::Environment {
 public:
  explicit SettingsEnvironment(Settings (*settings)()) : settings_(settings) {}

  void SetUp() override {
    // mkdir makes one level at a time, so parents come first.
    make_folder(VAZTEST_ROOT);
    remove_abandoned_runs();
    make_folder(run_paths().folder);
    make_folder(run_paths().profiles);
    const Settings settings = settings_();
    if (!Settings::set(settings)) {
      std::fprintf(stderr, "test settings refused: %s\n", Settings::refusal(settings).c_str());
      std::exit(1);
    }
  }

  void TearDown() override {
    // Only the process that made it; a forked child never gets here.
    if (getpid() == run_paths().owner) remove_scratch(run_paths().folder);
  }

 private:
  Settings (*settings_)();
};

}  // namespace

const std::string& run_folder() { return run_paths().folder; }
const char* fake_socket() { return run_paths().socket.c_str(); }
const char* profile_directory() { return run_paths().profiles.c_str(); }

Settings unit_settings() {
  Settings settings;
  settings.engine_socket = fake_socket();
  settings.profile_directory = profile_directory();
  settings.lock_limit = std::chrono::milliseconds(VAZTEST_LOCK_LIMIT_MS);
  settings.reply_limit_bytes = 4u * 1024u * 1024u;
  settings.json_limit_bytes = 1024u * 1024u;
  return settings;
}

SilenceLimit::SilenceLimit(long milliseconds) : before_(Settings::get()) {
  Settings shortened = before_;
  // Only this limit differs; the others are carried over from before_.
  shortened.receive_limit = std::chrono::milliseconds(milliseconds);
  Settings::set(shortened);
}

SilenceLimit::~SilenceLimit() { Settings::set(before_); }

// Shares the run's profile folder with unit_settings but leaves the reply and JSON limits at the
// Settings defaults.
Settings engine_settings() {
  Settings settings;
  settings.engine_socket = std::string(VAZTEST_ENGINE_DIR) + "/docker.sock";
  settings.profile_directory = profile_directory();
  settings.lock_limit = std::chrono::milliseconds(VAZTEST_LOCK_LIMIT_MS);
  return settings;
}

bool use_settings(Settings (*settings)()) {
  ::testing::AddGlobalTestEnvironment(new SettingsEnvironment(settings));
  return true;
}

}  // namespace vaztest
