#ifndef VAZIVEDEREZIV_TESTS_SUPPORT_TEST_SETTINGS_H_
#define VAZIVEDEREZIV_TESTS_SUPPORT_TEST_SETTINGS_H_

#include <string>

#include "vazivedereziv/settings.h"

// Where a test process points the library. Every test program links the one
// shipped library and sets its settings at run time, before its first test
// (see use_settings). Each process gets a scratch folder of its own below
// VAZTEST_ROOT, holding its fake engine's socket and its profile directory,
// so that test programs (and ctest's one process per test) run side by side
// without meeting.

namespace vaztest {

// This process's scratch folder: VAZTEST_ROOT + "/run-" + the process id,
// fixed at the first call (a forked child keeps its parent's). Made by the
// settings environment, removed after the last test.
const std::string& run_folder();
// The fake engine's socket of this process: run_folder() + "/fake.sock".
const char* fake_socket();
// The profile directory of this process: run_folder() + "/profiles/".
const char* profile_directory();

// The settings of the unit tests: the fake engine's socket, this process's
// profile directory, the shipped receive limit (60 s), a short lock limit
// (VAZTEST_LOCK_LIMIT_MS), replies 4 MiB and JSON 1 MiB (below the reply
// limit, so a reply can cross it). The receive limit is long so that no
// verdict turns on how soon a loaded machine lets the fake engine's thread
// write: a test of the limit itself shortens it with SilenceLimit, and its
// fake engine then never writes again (or pauses far past the limit).
Settings unit_settings();

// While it lives, the receive limit is milliseconds (VAZTEST_FAKE_RECEIVE_MS,
// 1.5 s, unless given): for the tests whose engine falls silent and whose
// limit must expire. Puts the settings back as they were.
class SilenceLimit {
 public:
  explicit SilenceLimit(long milliseconds = VAZTEST_FAKE_RECEIVE_MS);
  ~SilenceLimit();
  SilenceLimit(const SilenceLimit&) = delete;
  SilenceLimit& operator=(const SilenceLimit&) = delete;

 private:
  Settings before_;
};
// The settings of the tests against a throwaway engine: its socket in
// VAZTEST_ENGINE_DIR, this process's profile directory, the shipped receive
// limit and the tests' lock limit.
Settings engine_settings();

// Registers a test environment that, before the first test, makes the run
// folder and the profile directory, removes the run folders of test
// processes that are gone, and puts settings in force (the program stops
// when they are refused); after the last test it removes the run folder.
// Returns true, for use in a namespace-scope initialiser.
bool use_settings(Settings (*settings)());

}  // namespace vaztest

// The names the tests use.
#define VAZTEST_FAKE_SOCKET (::vaztest::fake_socket())
#define VAZTEST_PROFILE_DIR (::vaztest::profile_directory())

#endif  // VAZIVEDEREZIV_TESTS_SUPPORT_TEST_SETTINGS_H_
