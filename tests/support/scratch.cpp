/*
 * Removes folder trees only after scratch_refusal has accepted the path; both public removers go
 * through remove_tree, which aborts on a refusal. The refusal first checks the text of the path,
 * then what lstat, realpath and the mount table say about it. Only then does remove_below walk the
 * tree depth first, carrying the device number of the top folder so that it can stay on that file
 * system.
 */
#include "support/scratch.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace vaztest {
namespace {

const char kScratchRoot[] = "/tmp/";

std::string without_trailing_slash(std::string path) {
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Undoes the octal escapes (\040 for a space) of /proc/self/mountinfo.
std::string unescape(const std::string& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      // \040 is octal for 32, a space; i += 3 passes the digits and the loop's own step the
      // backslash.
      plain += static_cast<char>(std::strtol(text.substr(i + 1, 3).c_str(), nullptr, 8));
      i += 3;
    } else {
      plain += text[i];
    }
  }
  return plain;
}

// A mount point at path or below it, or an empty string.
std::string mount_at_or_below(const std::string& path) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string skip, point;
    fields >> skip >> skip >> skip >> skip >> point;
    point = unescape(point);
    // The added slash keeps siblings apart: for /tmp/a, /tmp/a/b matches but /tmp/ab does not.
    if (point == path || point.compare(0, path.size() + 1, path + "/") == 0) return point;
  }
  return "";
}

bool remove_below(const std::string& directory, dev_t device) {
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return false;
  // All names are gathered and the listing closed first, so nothing is removed while it is being
  // read and deep trees do not hold a descriptor per level.
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(listing);
  bool removed = true;
  for (const std::string& name : names) {
    const std::string path = directory + "/" + name;
    struct stat info;
    // lstat looks at a link itself, so a symbolic link is unlinked and its target left alone.
    if (lstat(path.c_str(), &info) != 0) continue;
    if (info.st_dev != device) {
      removed = false;  // another file system: never entered
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      chmod(path.c_str(), 0700);  // tests make unreadable folders
      // The recursion stands first in the expression, so it runs even when an earlier entry has
      // failed.
      removed = remove_below(path, device) && removed;
      if (rmdir(path.c_str()) != 0) removed = false;
    } else if (unlink(path.c_str()) != 0) {
      removed = false;
    }
  }
  return removed;
}

bool remove_tree(const std::string& given, bool keep_top) {
  const std::string refusal = scratch_refusal(given);
  if (!refusal.empty()) {
    std::fprintf(stderr, "scratch: %s\n", refusal.c_str());
    std::abort();
  }
  const std::string path = without_trailing_slash(given);
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return true;
  if (!S_ISDIR(info.st_mode)) return keep_top || unlink(path.c_str()) == 0;
  const bool removed = remove_below(path, info.st_dev);
  return removed && (keep_top || rmdir(path.c_str()) == 0);
}

}  // namespace

std::string scratch_refusal(const std::string& given) {
  if (given.empty()) return "refusing to remove an empty path";
  const std::string path = without_trailing_slash(given);
  const std::string quoted = "refusing to remove '" + path + "': ";
  if (path[0] != '/') return quoted + "not an absolute path";
  if (path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._/+-") !=
      std::string::npos) {
    return quoted + "unusual characters";
  }
  // The slash added for the search lets a final part match too: /tmp/a/.. is caught as /tmp/a/../.
  if ((path + "/").find("/./") != std::string::npos || (path + "/").find("/../") != std::string::npos ||
      path.find("//") != std::string::npos) {
    return quoted + "not a plain path";
  }
  const std::string root = kScratchRoot;
  // /tmp/ itself arrives here as /tmp, too short to pass.
  if (path.size() <= root.size() || path.compare(0, root.size(), root) != 0) {
    return quoted + "not below " + root;
  }
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return "";
  if (S_ISLNK(info.st_mode)) return quoted + "a symbolic link";
  char real[PATH_MAX];
  // realpath resolves each part, so a linked parent folder makes the result differ from the given
  // path.
  if (realpath(path.c_str(), real) == nullptr || path != real) {
    return quoted + "it lies below a symbolic link";
  }
  const std::string point = mount_at_or_below(path);
  if (!point.empty()) return quoted + point + " is mounted there";
  return "";
}

bool remove_scratch(const std::string& path) { return remove_tree(path, false); }

bool empty_scratch(const std::string& path) { return remove_tree(path, true); }

}  // namespace vaztest
