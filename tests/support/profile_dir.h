#ifndef VAZIVEDEREZIV_TESTS_SUPPORT_PROFILE_DIR_H_
#define VAZIVEDEREZIV_TESTS_SUPPORT_PROFILE_DIR_H_

#include <string>
#include <vector>

#include "support/test_settings.h"

namespace vaztest {

// The profile directory of the library copy under test, created empty for a
// test and emptied again afterwards. Only directories below /tmp/ are ever
// touched; any other path aborts the test program.
class ProfileDir {
 public:
  // The test process's profile directory (VAZTEST_PROFILE_DIR, the one its
  // settings name; support/test_settings.h).
  ProfileDir();
  // Another directory; directory ends with "/" and lies below /tmp/.
  explicit ProfileDir(const std::string& directory);
  // Removes everything inside the directory (not the directory itself).
  ~ProfileDir();
  ProfileDir(const ProfileDir&) = delete;
  ProfileDir& operator=(const ProfileDir&) = delete;

  // The directory, with the trailing slash.
  const std::string& path() const { return path_; }
  // The path of the profile file of name: path() + name + ".config".
  std::string file(const std::string& name) const;
  // Writes text as the profile file of name (replacing it).
  void write(const std::string& name, const std::string& text) const;
  // The bytes of the profile file of name; empty when it cannot be read.
  std::string read(const std::string& name) const;
  // The names of the directory's entries (without "." and ".."), sorted.
  std::vector<std::string> entries() const;
  // Removes the directory itself with its contents (to test a missing
  // directory); the destructor copes with its absence.
  void remove_directory() const;
  // Creates the directory again after remove_directory().
  void create_directory() const;

 private:
  std::string path_;
};

}  // namespace vaztest

#endif  // VAZIVEDEREZIV_TESTS_SUPPORT_PROFILE_DIR_H_
