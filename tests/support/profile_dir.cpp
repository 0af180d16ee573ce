#include "support/profile_dir.h"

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

// Refuses (by aborting) any path that is not strictly below /tmp/, so a
// mistaken setting can never empty a source tree.
void require_scratch(const std::string& path) {
  if (path.size() <= 5 || path.compare(0, 5, "/tmp/") != 0 || path.find("/../") != std::string::npos ||
      path.find("/./") != std::string::npos) {
    std::fprintf(stderr, "ProfileDir: refusing to touch %s\n", path.c_str());
    std::abort();
  }
}

std::vector<std::string> list_entries(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Removes what lies inside directory (a path ending with "/"), depth first.
void empty_directory(const std::string& directory) {
  require_scratch(directory);
  for (const std::string& name : list_entries(directory)) {
    const std::string path = directory + name;
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      chmod(path.c_str(), 0700);
      empty_directory(path + "/");
      rmdir(path.c_str());
    } else {
      unlink(path.c_str());
    }
  }
}

// mkdir -p below /tmp/.
void make_directories(const std::string& directory) {
  require_scratch(directory);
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

ProfileDir::ProfileDir(const std::string& directory) : path_(directory) {
  if (path_.empty() || path_.back() != '/') path_ += '/';
  require_scratch(path_);
  make_directories(path_);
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
  std::ifstream in(file(name), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> ProfileDir::entries() const { return list_entries(path_); }

void ProfileDir::remove_directory() const {
  empty_directory(path_);
  rmdir(path_.c_str());
}

void ProfileDir::create_directory() const { make_directories(path_); }

}  // namespace vaztest
