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
// profile directory, and short limits so that silence and lock waits are
// quick to test (receive VAZTEST_FAKE_RECEIVE_MS, lock VAZTEST_LOCK_LIMIT_MS,
// replies 4 MiB, JSON 1 MiB: below the reply limit, so a reply can cross it).
Settings unit_settings();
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
