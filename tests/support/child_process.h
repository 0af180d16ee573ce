#ifndef VAZIVEDEREZIV_TESTS_SUPPORT_CHILD_PROCESS_H_
#define VAZIVEDEREZIV_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <string>

#include "support/descriptors.h"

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
  bool has_open(const std::string& path) const { return vaztest::has_open(pid_, path); }

 private:
  pid_t pid_;
};

}  // namespace vaztest

#endif  // VAZIVEDEREZIV_TESTS_SUPPORT_CHILD_PROCESS_H_
