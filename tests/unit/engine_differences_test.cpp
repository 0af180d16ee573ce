// The table of engine differences cannot go stale: every row is named by a
// test that asks both engines (an engine test or a vazctl script), except
// the few that this machine cannot observe, each with its reason here.

#include <dirent.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/engine_differences.h"

namespace {

// Rows no test here can observe, and why.
const std::map<std::string, std::string> kUnobservable = {
    {"hub_image_repository", "no outside registry is reachable from the tests"},
    {"loopback_registry", "scripts/test-podman writes the insecure entry before any test runs"},
    {"broken_pull_total_below_size",
     "Podman's answer varies from run to run; ImagePull.PullWhoseRegistryStopsMidway asserts what holds on both"},
};

// The text of every file in folder whose name ends with suffix.
std::string texts_of(const std::string& folder, const std::string& suffix) {
  std::string all;
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) {
    ADD_FAILURE() << "cannot read " << folder;
    return all;
  }
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    std::ifstream file(folder + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    all += text.str();
  }
  closedir(directory);
  return all;
}

TEST(EngineDifferences, EveryRowIsObservedByATestOnBothEngines) {
  const std::string tests = std::string(VAZTEST_SOURCE_DIR) + "/tests";
  const std::string engine_tests = texts_of(tests + "/engine", ".cpp");
  const std::string scripts = texts_of(tests + "/cli", ".sh");
  std::set<std::string> keys;
  for (const vaztest::EngineDifference& row : vaztest::engine_differences()) {
    EXPECT_TRUE(keys.insert(row.key).second) << "row " << row.key << " is in the table twice";
    if (kUnobservable.count(row.key) != 0) continue;
    // As an engine test names it ("key") or a script asks for it (difference key).
    const bool named = engine_tests.find("\"" + row.key + "\"") != std::string::npos ||
                       scripts.find("difference " + row.key) != std::string::npos ||
                       scripts.find("difference \"" + row.key) != std::string::npos ||
                       scripts.find(":" + row.key) != std::string::npos;
    EXPECT_TRUE(named) << "no test observes the row " << row.key
                       << " of tests/support/engine_differences.tsv";
  }
  for (const auto& unobservable : kUnobservable) {
    EXPECT_EQ(1u, keys.count(unobservable.first)) << unobservable.first << " is no row any more";
  }
}

}  // namespace
