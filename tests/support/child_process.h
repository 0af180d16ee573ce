#ifndef VAZIVEDEREZIV_TESTS_SUPPORT_CHILD_PROCESS_H_
#define VAZIVEDEREZIV_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

// Lets children start only once the parent holds what they should wait
// for: a child forked later would inherit the held descriptor and with it
// the lock, which would then outlive the parent's release.
class Gate {
 public:
  Gate() {
    if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Gate() {
    close(fds_[0]);
    close(fds_[1]);
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  // In a child: waits until the parent opens the gate.
  void pass() const {
    char byte;
    while (read(fds_[0], &byte, 1) < 0 && errno == EINTR) {
    }
  }
  // Lets count children pass.
  void open(int count) const {
    for (int i = 0; i < count; ++i) (void)!write(fds_[1], "x", 1);
  }

 private:
  int fds_[2];
};

}  // namespace vaztest

#endif  // VAZIVEDEREZIV_TESTS_SUPPORT_CHILD_PROCESS_H_
