#ifndef VAZIVEDEREZIV_TOOLS_VAZCTL_PROGRESS_BAR_H_
#define VAZIVEDEREZIV_TOOLS_VAZCTL_PROGRESS_BAR_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string>

#include <vazivedereziv/vazivedereziv.h>

#include "vazctl.h"

namespace vazctl {

// The progress of a transfer (pull, push, save): on a terminal a bar
// redrawn at most ten times a second, otherwise (unless quiet_off_terminal)
// a line about once a second. The engine does not say how large an image
// is before its layers move, so the bar shows motion, not a share: a
// marker that sweeps back and forth, the bytes so far, the rate and the
// time elapsed.
class ProgressBar {
 public:
  // Written to out.
  ProgressBar(const std::string& subject, bool terminal, bool quiet_off_terminal = false,
              std::ostream& out = std::cout);

  // The bytes so far.
  void update(uint64_t bytes);
  // Draws the final count and ends the bar's line (on a terminal, once
  // something was shown).
  void finish();

  uint64_t bytes() const { return bytes_; }
  bool terminal() const { return terminal_; }
  double seconds() const;
  // "1.5 s".
  std::string seconds_text() const;

 private:
  typedef std::chrono::steady_clock Clock;
  void show();
  std::string bar() const;
  std::string rate_text() const;
  std::string elapsed_text() const;

  std::string subject_;
  std::ostream& out_;
  bool terminal_;
  bool quiet_;
  Clock::time_point started_;
  Clock::time_point shown_;
  bool ever_shown_ = false;
  uint64_t bytes_ = 0;
};

// The longest password read; a registry's limits are far below it.
constexpr std::size_t kMaxPassword = 4096;

// Reads a registry password from standard input: all of it from a pipe or
// file, one line from a terminal with its echo off, at most kMaxPassword
// bytes (and one more to tell a longer one). A line end at the end is not
// part of it. False when there is none.
bool read_password(std::string& password);

// Reads --username and --password-stdin (pull, push) into credentials and
// login; false with status set to the usage error's when they do not go
// together, no password came or it is too long.
bool read_login(const Arguments& arguments, const std::string& command, Image::Credentials& credentials,
                bool& login, int& status);

// Wipes the password's storage once the login was sent.
void wipe_password(Image::Credentials& credentials);

}  // namespace vazctl

#endif  // VAZIVEDEREZIV_TOOLS_VAZCTL_PROGRESS_BAR_H_
