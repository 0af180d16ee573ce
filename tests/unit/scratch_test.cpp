// The guarded removal of the tests (support/scratch.h) and of the scripts
// (scripts/lib/scratch.sh) refuse the same paths and remove the same trees.

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch.h"
#include "support/test_settings.h"

namespace {

// Puts the same paths to two removal helpers, C++ functions called directly and a shell script run
// through std::system, and expects the same answer from both. A refusal is a non-empty text from
// scratch_refusal and exit status 1 from the script; a removal is true and 0. The fixture builds a
// new tree for each test and removes it afterwards.
const std::string kScript = std::string(VAZTEST_SOURCE_DIR) + "/scripts/lib/scratch.sh";

bool exists(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a link whose target is gone still counts as existing.
  return lstat(path.c_str(), &info) == 0;
}

// A folder below the tests' scratch root holding a small tree, a symbolic
// link to it, and a link that leads out of it.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Leftovers of an interrupted run would make the mkdir below fail.
    ASSERT_TRUE(vaztest::remove_scratch(base));
    ASSERT_EQ(0, mkdir(base.c_str(), 0755));
    make_tree(base + "/tree");
    ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
    ASSERT_EQ(0, symlink((base + "/tree").c_str(), (base + "/link").c_str()));
    ASSERT_EQ(0, symlink(outside.c_str(), (base + "/tree/out").c_str()));
  }
  void TearDown() override { vaztest::remove_scratch(base); }

  // A failed ASSERT leaves only this function; the caller goes on.
  static void make_tree(const std::string& top) {
    ASSERT_EQ(0, mkdir(top.c_str(), 0755));
    ASSERT_EQ(0, mkdir((top + "/sub").c_str(), 0755));
    std::ofstream(top + "/sub/file") << "x";
    ASSERT_EQ(0, mkdir((top + "/closed").c_str(), 0));  // unreadable folder
  }

  static int script(const std::string& path) {
    // The quotes keep an empty path or one with a blank a single argument; the path itself must
    // hold no single quote.
    const std::string command = kScript + " '" + path + "' 2>/dev/null";
    // std::system returns a wait status: exit 1 arrives as 256, which WEXITSTATUS turns back into
    // 1.
    return WEXITSTATUS(std::system(command.c_str()));
  }

  // Declared before outside, whose initializer reads it.
  const std::string base = vaztest::run_folder() + "/scratch-test";
  const std::string outside = base + "/outside";
};

TEST_F(ScratchTest, BothHelpersRefuseTheSamePaths) {
  const std::vector<std::string> refused = {
      "",
      "relative/path",
      "/tmp",
      "/tmp/",
      "/",
      "/etc",
      "/home/x",
      "/tmpx/y",
      base + "/../scratch-test",
      base + "/./tree",
      base + "//tree",
      base + "/link",          // a symbolic link
      base + "/link/sub",      // below one
      base + "/tree/out",      // a link that leads out
      base + "/tr ee",         // a blank
  };
  for (const std::string& path : refused) {
    EXPECT_FALSE(vaztest::scratch_refusal(path).empty()) << "'" << path << "'";
    EXPECT_EQ(1, script(path)) << "'" << path << "'";
  }
  EXPECT_TRUE(exists(base + "/tree/sub/file"));
  EXPECT_TRUE(exists(outside));
}

TEST_F(ScratchTest, BothHelpersRemoveATreeButNotWhereALinkLeads) {
  // Each helper removes a tree of its own, as the first would leave the second nothing to do.
  make_tree(base + "/second");
  ASSERT_EQ(0, symlink(outside.c_str(), (base + "/second/out").c_str()));
  EXPECT_EQ("", vaztest::scratch_refusal(base + "/tree/"));
  EXPECT_TRUE(vaztest::remove_scratch(base + "/tree/"));
  EXPECT_EQ(0, script(base + "/second"));
  EXPECT_FALSE(exists(base + "/tree"));
  EXPECT_FALSE(exists(base + "/second"));
  EXPECT_TRUE(exists(outside));
  // Nothing there is nothing to do.
  EXPECT_TRUE(vaztest::remove_scratch(base + "/tree"));
  EXPECT_EQ(0, script(base + "/tree"));
}

TEST_F(ScratchTest, EmptyKeepsTheFolder) {
  EXPECT_TRUE(vaztest::empty_scratch(base + "/tree"));
  EXPECT_TRUE(exists(base + "/tree"));
  EXPECT_FALSE(exists(base + "/tree/sub"));
}

TEST_F(ScratchTest, BothHelpersRefuseAFolderWithAMountBelow) {
  const std::string point = base + "/tree/sub";
  if (mount("vaz-scratch-test", point.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount here (needs root)";
  }
  // The temporary stream closes at the end of this statement; an open file would keep umount from
  // succeeding.
  std::ofstream(point + "/on-the-mount") << "x";
  EXPECT_FALSE(vaztest::scratch_refusal(base + "/tree").empty());
  EXPECT_FALSE(vaztest::scratch_refusal(point).empty());
  EXPECT_EQ(1, script(base + "/tree"));
  EXPECT_TRUE(exists(point + "/on-the-mount"));
  // Must come before TearDown, whose removal of base would meet the mount.
  ASSERT_EQ(0, umount(point.c_str()));
}

}  // namespace
