/*
 * Gives a test a directory of ".config" files that starts out empty and is emptied again at the
 * end. The constructor settles the path, has it checked against the scratch rules, and only then
 * creates and empties the directory. The other methods build on that stored path, which ends with
 * a slash.
 */
#include "support/profile_dir.h"

#include "support/scratch.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vaztest {
namespace {

// Refuses (by aborting) any path that the scratch rules refuse, so a
// mistaken setting can never empty a source tree.
void require_scratch(const std::string& path) {
  const std::string refusal = scratch_refusal(path);
  if (!refusal.empty()) {
    std::fprintf(stderr, "ProfileDir: %s\n", refusal.c_str());
    std::abort();
  }
}

std::vector<std::string> list_entries(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  // A directory that cannot be opened looks the same as an empty one.
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  // readdir gives no fixed order, so sorting lets tests compare the list directly.
  std::sort(names.begin(), names.end());
  return names;
}

// Removes what lies inside directory (a path ending with "/").
void empty_directory(const std::string& directory) { empty_scratch(directory); }

// mkdir -p below /tmp/.
void make_directories(const std::string& directory) {
  require_scratch(directory);
  // Only parts followed by a slash are created, so the path must end with one: "/tmp/a/" makes
  // "/tmp" and "/tmp/a", while "/tmp/a" would stop at "/tmp".
  for (std::size_t slash = directory.find('/', 1); slash != std::string::npos;
       slash = directory.find('/', slash + 1)) {
    const std::string part = directory.substr(0, slash);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "ProfileDir: cannot create %s: %s\n", part.c_str(), std::strerror(errno));
      std::abort();
    }
  }
}

}  // namespace

ProfileDir::ProfileDir() : ProfileDir(std::string(profile_directory())) {}

ProfileDir::ProfileDir(const std::string& directory) : path_(directory) {
  if (path_.empty() || path_.back() != '/') path_ += '/';
  require_scratch(path_);
  make_directories(path_);
  // mkdir's mode is narrowed by the umask and does not touch a directory that already exists, so
  // the mode is set here.
  chmod(path_.c_str(), 0755);
  empty_directory(path_);
}

ProfileDir::~ProfileDir() { empty_directory(path_); }

std::string ProfileDir::file(const std::string& name) const { return path_ + name + ".config"; }

void ProfileDir::write(const std::string& name, const std::string& text) const {
  std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
  out << text;
}

std::string ProfileDir::read(const std::string& name) const {
  // A file that is missing reads as an empty string.
  std::ifstream in(file(name), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> ProfileDir::entries() const { return list_entries(path_); }

void ProfileDir::remove_directory() const {
  empty_directory(path_);
  // rmdir takes only an empty directory, hence the emptying first.
  rmdir(path_.c_str());
}

void ProfileDir::create_directory() const { make_directories(path_); }

}  // namespace vaztest
