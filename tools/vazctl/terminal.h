#ifndef VAZIVEDEREZIV_TOOLS_VAZCTL_TERMINAL_H_
#define VAZIVEDEREZIV_TOOLS_VAZCTL_TERMINAL_H_

#include <signal.h>
#include <termios.h>

// The local terminal's settings changed for a while: exec -it's raw mode,
// pull's password prompt without echo.
namespace vazctl {

// Changes the settings of the terminal on standard input for the guard's
// lifetime and puts them back on every way out: return, exception, and
// the signals that end the program (SIGINT, SIGTERM, SIGHUP, SIGQUIT),
// which end it as they would once the settings are back. The earlier
// handlers of those signals return with the settings. One guard at a time.
class TerminalGuard {
 public:
  // How the settings change: cfmakeraw, or echo off.
  typedef void (*Edit)(struct termios* settings);

  TerminalGuard() = default;
  TerminalGuard(const TerminalGuard&) = delete;
  TerminalGuard& operator=(const TerminalGuard&) = delete;
  ~TerminalGuard();

  // Saves the settings and sets them as edit changes them; false (and
  // nothing changed) when standard input is no terminal or refuses them.
  bool enter(Edit edit);

 private:
  void restore_handlers();

  bool entered_ = false;
  struct sigaction earlier_[4] = {};
};

}  // namespace vazctl

#endif  // VAZIVEDEREZIV_TOOLS_VAZCTL_TERMINAL_H_
