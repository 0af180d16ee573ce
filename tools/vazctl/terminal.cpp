#include <unistd.h>

#include "terminal.h"

namespace vazctl {

namespace {

const int kEndingSignals[4] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The settings to put back, for the signal handler (tcsetattr may be
// called from one).
struct termios saved_settings;
volatile sig_atomic_t settings_changed = 0;

void restore_settings() {
  if (settings_changed) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_settings);
    settings_changed = 0;
  }
}

// A signal that ends vazctl puts the settings back first, then ends it as
// the signal would: it stays blocked in here and arrives once this returns.
extern "C" void on_ending_signal(int number) {
  restore_settings();
  signal(number, SIG_DFL);
  raise(number);
}

}  // namespace

bool TerminalGuard::enter(Edit edit) {
  if (entered_ || tcgetattr(STDIN_FILENO, &saved_settings) != 0) return false;
  struct sigaction action = {};
  action.sa_handler = on_ending_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int index = 0; index < 4; ++index) sigaction(kEndingSignals[index], &action, &earlier_[index]);
  struct termios changed = saved_settings;
  edit(&changed);
  settings_changed = 1;
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &changed) != 0) {
    settings_changed = 0;
    restore_handlers();
    return false;
  }
  entered_ = true;
  return true;
}

TerminalGuard::~TerminalGuard() {
  if (!entered_) return;
  restore_settings();
  restore_handlers();
}

void TerminalGuard::restore_handlers() {
  for (int index = 0; index < 4; ++index) sigaction(kEndingSignals[index], &earlier_[index], nullptr);
}

}  // namespace vazctl
