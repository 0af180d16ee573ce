#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include <vazivedereziv/vazivedereziv.h>

#include "terminal.h"
#include "vazctl.h"

namespace vazctl {

namespace {

typedef std::chrono::steady_clock Clock;

// How often the bar is redrawn on a terminal, and a line written otherwise.
constexpr auto kBarInterval = std::chrono::milliseconds(100);
constexpr auto kLineInterval = std::chrono::seconds(1);
constexpr int kBarWidth = 24;

struct PullProgress {
  bool terminal = false;
  std::string reference;
  Clock::time_point started;
  Clock::time_point shown;  // when the bar or a line was last written
  bool ever_shown = false;
  uint64_t bytes = 0;
};

// The pull callback is a plain function pointer, so what it shows lives here.
PullProgress progress;

double elapsed_seconds() {
  return std::chrono::duration<double>(Clock::now() - progress.started).count();
}

std::string elapsed_text() {
  long seconds = static_cast<long>(elapsed_seconds());
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", seconds / 60, seconds % 60);
  return text;
}

std::string rate_text() {
  double seconds = elapsed_seconds();
  if (seconds <= 0.0) return "-";
  return human_bytes(static_cast<uint64_t>(static_cast<double>(progress.bytes) / seconds)) + "/s";
}

// The engine does not say how large an image is before its layers arrive,
// so the bar shows motion, not a share: a marker that sweeps back and forth.
std::string bar() {
  const int marker = 3;
  const int span = kBarWidth - marker;
  int step = static_cast<int>(elapsed_seconds() * 10.0) % (2 * span);
  int position = step <= span ? step : 2 * span - step;
  std::string text(kBarWidth, ' ');
  text.replace(position, marker, "<=>");
  return "[" + text + "]";
}

void show() {
  if (progress.terminal) {
    // Back to the line's start and clear the rest of it.
    std::cout << "\r" << bar() << " " << human_bytes(progress.bytes) << "  " << rate_text() << "  "
              << elapsed_text() << "\033[K" << std::flush;
  } else {
    std::cout << progress.reference << ": " << human_bytes(progress.bytes) << " so far, " << rate_text()
              << ", " << elapsed_text() << std::endl;
  }
  progress.shown = Clock::now();
  progress.ever_shown = true;
}

void on_progress(uint64_t bytes) {
  progress.bytes = bytes;
  auto interval = progress.terminal ? Clock::duration(kBarInterval) : Clock::duration(kLineInterval);
  if (!progress.ever_shown || Clock::now() - progress.shown >= interval) show();
}

// The local image's id under reference, or empty when there is none (or it
// could not be looked at).
std::string local_image_id(const Image::Name& reference) {
  Outcome inspecting;
  Json::Value document = Image::inspect(reference, inspecting.record);
  const Json::Value& id = document["Id"];
  return document.isObject() && id.isString() ? id.asString() : std::string();
}

void echo_off(struct termios* settings) { settings->c_lflag &= ~static_cast<tcflag_t>(ECHO); }

// The longest password read; a registry's limits are far below it.
constexpr std::size_t kMaxPassword = 4096;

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

// Reads the registry password from standard input: all of it from a pipe
// or file, one line from a terminal with its echo off. A line end at the
// end is not part of it. False when there is none.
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

}  // namespace

int run_pull(const Arguments& arguments) {
  Image::Name name;
  if (!parse_reference(arguments.operands[0], name)) {
    return usage_error("pull", "not an image reference: " + arguments.operands[0]);
  }
  std::string prefix = arguments.value("--prefix");
  // "127.0.0.1:5000" names a registry; without the "/" the engine would
  // read "127.0.0.1:5000busybox" as an image of Docker Hub.
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  // A password is taken from standard input only, never from the command
  // line, where other users of the machine could read it.
  const bool login = arguments.given("--username");
  if (login != arguments.has("--password-stdin")) {
    return usage_error("pull", "--username and --password-stdin go together");
  }
  Image::Credentials credentials;
  if (login) {
    credentials.username = arguments.value("--username");
    if (!read_password(credentials.password)) {
      return usage_error("pull", "no password on standard input");
    }
    if (credentials.password.size() > kMaxPassword) {
      explicit_bzero(&credentials.password[0], credentials.password.capacity());
      return usage_error("pull", "the password on standard input is longer than 4096 bytes");
    }
  }
  progress = PullProgress();
  progress.terminal = isatty(STDOUT_FILENO) == 1;
  progress.reference = prefix + static_cast<std::string>(name);
  progress.started = Clock::now();
  std::cout << "pulling " << progress.reference << std::endl;
  // The engine announces only some layers' sizes (none at all for a layer
  // that arrives before its first progress event), so a total of zero does
  // not mean nothing came; the local image before and after tells.
  const Image::Name local(prefix + name.repository, name.tag);
  const std::string before = local_image_id(local);

  Outcome pulling;
  if (login) {
    Image::pull(prefix, name, credentials,
                [](uint64_t bytes) {
                  on_progress(bytes);
                  return true;
                },
                pulling.record);
    explicit_bzero(&credentials.password[0], credentials.password.capacity());
  } else {
    Image::pull(prefix, name, on_progress, pulling.record);
  }
  if (progress.terminal && progress.ever_shown) {
    show();  // the final count
    std::cout << std::endl;
  }
  if (pulling.failed()) return report(progress.reference, pulling.record);

  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f s", elapsed_seconds());
  if (progress.bytes == 0) {
    const std::string after = local_image_id(local);
    if (!before.empty() && before == after) {
      std::cout << progress.reference << ": done, nothing to download" << std::endl;
    } else if (after.empty()) {
      std::cout << progress.reference << ": done in " << seconds << std::endl;
    } else {
      std::cout << progress.reference << ": done, image " << short_id(after) << " in " << seconds
                << "; the engine reported no download sizes" << std::endl;
    }
  } else {
    std::cout << progress.reference << ": done, " << human_bytes(progress.bytes) << " in " << seconds
              << std::endl;
  }
  return kOk;
}

}  // namespace vazctl
