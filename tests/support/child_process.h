#ifndef VAZIVEDEREZIV_TESTS_SUPPORT_CHILD_PROCESS_H_
#define VAZIVEDEREZIV_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <dirent.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

namespace vaztest {

// A forked process running body; its exit code is body's result (98 when
// body threw). Killed and reaped when still running at destruction, so a
// failing test leaves no process behind. Fork only while this process
// holds no profile file: the child would inherit the descriptor, and with
// it the lock.
class Child {
 public:
  explicit Child(const std::function<int()>& body) : pid_(fork()) {
    if (pid_ == 0) {
      int code = 99;
      try {
        code = body();
      } catch (...) {
        code = 98;
      }
      _exit(code);
    }
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      wait();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The exit code, 128 + the signal for a killed child, -1 when reaped.
  int wait() {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  bool running() const {
    int status = 0;
    return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
  }
  // Waits (up to 10 s) until the child has path open, e.g. while it waits
  // for that file's lock.
  bool has_open(const std::string& path) const {
    const std::string fds = "/proc/" + std::to_string(pid_) + "/fd/";
    typedef std::chrono::steady_clock Clock;
    for (const Clock::time_point end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
      DIR* dir = opendir(fds.c_str());
      while (dir != nullptr) {
        const dirent* entry = readdir(dir);
        if (entry == nullptr) break;
        char target[4096];
        const ssize_t length = readlink((fds + entry->d_name).c_str(), target, sizeof target);
        if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == path) {
          closedir(dir);
          return true;
        }
      }
      if (dir != nullptr) closedir(dir);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

 private:
  pid_t pid_;
};

}  // namespace vaztest

#endif  // VAZIVEDEREZIV_TESTS_SUPPORT_CHILD_PROCESS_H_
