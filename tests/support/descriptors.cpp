/*
 * Finds out whether a process has a file open by polling the links in its /proc fd folder until
 * one equals the path or time runs out.
 */
#include "support/descriptors.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace vaztest {

namespace {

typedef std::chrono::steady_clock Clock;

// Checks condition every 2 ms until it holds or timeout_ms passed.
bool wait_until(const std::function<bool()>& condition, int timeout_ms) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Checked before the deadline, so even a timeout of 0 gets one try.
    if (condition()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool opens(pid_t pid, const std::string& path) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
  DIR* dir = opendir(fds.c_str());
  // A process that is gone counts as not having the file open.
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(dir)) {
    char target[4096];
    const ssize_t length = readlink((fds + entry->d_name).c_str(), target, sizeof target);
    // readlink adds no terminating zero, so the length bounds the text. Entries that are not
    // links, such as "." and "..", give -1 and are skipped.
    if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == path) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace

bool has_open(pid_t pid, const std::string& path, int timeout_ms) {
  return wait_until([&] { return opens(pid, path); }, timeout_ms);
}

}  // namespace vaztest
