#include "progress_bar.h"

#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "terminal.h"
#include "vazctl.h"

namespace vazctl {

namespace {

// How often the bar is redrawn on a terminal, and a line written otherwise.
constexpr auto kBarInterval = std::chrono::milliseconds(100);
constexpr auto kLineInterval = std::chrono::seconds(1);
constexpr int kBarWidth = 24;

void echo_off(struct termios* settings) { settings->c_lflag &= ~static_cast<tcflag_t>(ECHO); }

}  // namespace

ProgressBar::ProgressBar(const std::string& subject, bool terminal, bool quiet_off_terminal, std::ostream& out)
    : subject_(subject), out_(out), terminal_(terminal), quiet_(quiet_off_terminal && !terminal), started_(Clock::now()) {}

double ProgressBar::seconds() const { return std::chrono::duration<double>(Clock::now() - started_).count(); }

std::string ProgressBar::seconds_text() const {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds());
  return text;
}

std::string ProgressBar::elapsed_text() const {
  const long whole = static_cast<long>(seconds());
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  return text;
}

std::string ProgressBar::rate_text() const {
  const double elapsed = seconds();
  if (elapsed <= 0.0) return "-";
  return human_bytes(static_cast<uint64_t>(static_cast<double>(bytes_) / elapsed)) + "/s";
}

std::string ProgressBar::bar() const {
  const int marker = 3;
  const int span = kBarWidth - marker;
  const int step = static_cast<int>(seconds() * 10.0) % (2 * span);
  const int position = step <= span ? step : 2 * span - step;
  std::string text(kBarWidth, ' ');
  text.replace(static_cast<std::size_t>(position), marker, "<=>");
  return "[" + text + "]";
}

void ProgressBar::show() {
  if (terminal_) {
    // Back to the line's start and clear the rest of it.
    out_ << "\r" << bar() << " " << human_bytes(bytes_) << "  " << rate_text() << "  " << elapsed_text()
              << "\033[K" << std::flush;
  } else {
    out_ << subject_ << ": " << human_bytes(bytes_) << " so far, " << rate_text() << ", " << elapsed_text()
              << std::endl;
  }
  shown_ = Clock::now();
  ever_shown_ = true;
}

void ProgressBar::update(uint64_t bytes) {
  bytes_ = bytes;
  if (quiet_) return;
  const Clock::duration interval = terminal_ ? Clock::duration(kBarInterval) : Clock::duration(kLineInterval);
  if (!ever_shown_ || Clock::now() - shown_ >= interval) show();
}

void ProgressBar::finish() {
  if (!terminal_ || !ever_shown_) return;
  show();
  out_ << std::endl;
}

// Reads from standard input into password, at most kMaxPassword bytes, up
// to the end (a pipe or file) or the first line end (a terminal). The
// bytes go straight from the descriptor into storage reserved whole, so no
// buffer of the standard streams and no storage given up by growth keeps
// a copy.
void read_password_bytes(std::string& password, bool one_line) {
  password.reserve(kMaxPassword + 1);
  char byte;
  while (password.size() <= kMaxPassword) {
    const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (one_line && byte == '\n') break;
    password += byte;
  }
  explicit_bzero(&byte, sizeof byte);
}

bool read_password(std::string& password) {
  if (isatty(STDIN_FILENO) == 1) {
    std::cerr << "Password: " << std::flush;
    {
      // Ctrl-C at the prompt gives the terminal its echo back.
      TerminalGuard quiet;
      quiet.enter(echo_off);
      read_password_bytes(password, true);
    }
    std::cerr << std::endl;
  } else {
    read_password_bytes(password, false);
  }
  if (!password.empty() && password.back() == '\n') password.pop_back();
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return !password.empty();
}

bool read_login(const Arguments& arguments, const std::string& command, Image::Credentials& credentials,
                bool& login, int& status) {
  // A password is taken from standard input only, never from the command
  // line, where other users of the machine could read it.
  login = arguments.given("--username");
  if (login != arguments.has("--password-stdin")) {
    status = usage_error(command, "--username and --password-stdin go together");
    return false;
  }
  if (!login) return true;
  credentials.username = arguments.value("--username");
  if (!read_password(credentials.password)) {
    status = usage_error(command, "no password on standard input");
    return false;
  }
  if (credentials.password.size() > kMaxPassword) {
    explicit_bzero(&credentials.password[0], credentials.password.capacity());
    status = usage_error(command, "the password on standard input is longer than 4096 bytes");
    return false;
  }
  return true;
}

void wipe_password(Image::Credentials& credentials) {
  if (credentials.password.capacity() > 0) {
    explicit_bzero(&credentials.password[0], credentials.password.capacity());
  }
}

}  // namespace vazctl
