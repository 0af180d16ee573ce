#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>

#include <vazivedereziv/vazivedereziv.h>

#include "acting.h"
#include "terminal.h"
#include "watch.h"

namespace vazctl {

namespace {

// Written to by SIGWINCH; the session loop reads it.
int winch_pipe[2] = {-1, -1};

extern "C" void on_winch(int) {
  const int saved_errno = errno;
  const char byte = 0;
  // Non-blocking: a full pipe already holds a pending resize.
  if (write(winch_pipe[1], &byte, 1) < 0) {
  }
  errno = saved_errno;
}

bool window_size(uint16_t& rows, uint16_t& columns) {
  struct winsize size;
  for (const int fd : {STDOUT_FILENO, STDIN_FILENO}) {
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
      rows = size.ws_row;
      columns = size.ws_col;
      return true;
    }
  }
  return false;
}

bool make_winch_pipe() {
  if (pipe2(winch_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action = {};
  action.sa_handler = on_winch;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return sigaction(SIGWINCH, &action, nullptr) == 0;
}

// Copies between the local terminal and the session until the command ends
// (or the engine goes away, or stop trips) or detach sees its keys
// (detached is then set); false when waiting failed.
bool bridge(Terminal& session, bool input, const StopHandle& stop, DetachKeys& detach, bool& detached) {
  char buffer[16384];
  bool input_open = input;
  for (;;) {
    pollfd fds[4] = {{session.fd(), POLLIN, 0},
                     {winch_pipe[0], POLLIN, 0},
                     {stop.fd(), POLLIN, 0},
                     {input_open ? STDIN_FILENO : -1, POLLIN, 0}};
    const int ready = poll(fds, 4, stop.fd() == -1 ? 50 : -1);
    // Ctrl-C outside raw mode: the session ends here (the command may run
    // on).
    if (stop.stopped()) return true;
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    if (fds[1].revents != 0) {
      while (read(winch_pipe[0], buffer, sizeof buffer) > 0) {
      }
      uint16_t rows = 0;
      uint16_t columns = 0;
      // A command that ends at the same time cannot be resized any more.
      if (window_size(rows, columns)) session.resize(rows, columns);
    }
    if (input_open && fds[3].revents != 0) {
      const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      std::string out;
      if (got <= 0) {
        // The command reads end of file; its output still comes.
        out = detach.release();
        if (!out.empty()) write_out(session.fd(), out.data(), out.size());
        shutdown(session.fd(), SHUT_WR);
        input_open = false;
        continue;
      }
      // Looked for here, where vazctl reads the keys itself: a silent
      // engine cannot keep the session from ending.
      detached = detach.pass(buffer, static_cast<std::size_t>(got), out);
      if (!out.empty() && !write_out(session.fd(), out.data(), out.size())) input_open = false;
      if (detached) return true;
    }
    if (fds[0].revents != 0) {
      const ssize_t got = read(session.fd(), buffer, sizeof buffer);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) return true;
      if (!write_out(STDOUT_FILENO, buffer, static_cast<std::size_t>(got))) return true;
    }
  }
}

int run_terminal(const std::string& name, const ExecOptions& options, bool input, const std::string& keys) {
  const bool local_terminal = isatty(STDIN_FILENO) == 1;
  if (input && !local_terminal) return fail(name, "the input device is not a terminal (-it needs one)");
  if (!make_winch_pipe()) return fail(name, "cannot watch the window size");
  // A closed session or output fails the write instead of ending vazctl
  // with the terminal still raw.
  signal(SIGPIPE, SIG_IGN);
  uint16_t rows = 0;
  uint16_t columns = 0;
  window_size(rows, columns);

  // Until raw mode (and after it), Ctrl-C ends vazctl; in raw mode it goes
  // to the command.
  const StopHandle& stop = stop_on_interrupt();
  Outcome opening;
  const boost::shared_ptr<Terminal> session =
      Exec::terminal(name, options, rows, columns, opening.record, stop);
  if (interrupted()) return kInterrupted;
  if (!session) return report_stream(name, opening.record);
  {
    // Raw mode, restored on every way out.
    TerminalGuard raw;
    if (input && !raw.enter(cfmakeraw)) return fail(name, "cannot put the terminal into raw mode");
    DetachKeys detach(keys);
    bool detached = false;
    bridge(*session, input, stop, detach, detached);
    // Left with the keys: the command runs on, and vazctl does not wait
    // for an exit code that comes when it ends.
    if (detached) return kOk;
  }
  if (interrupted()) return kInterrupted;
  // The terminal is back as it was before anything more is written.
  Outcome ending;
  const boost::optional<int64_t> code = session->exit_code(ending.record);
  if (!code) return report_stream(name, ending.record);
  return static_cast<int>(*code);
}

}  // namespace

int run_exec(const Arguments& arguments) {
  ExecOptions options;
  const std::string name = arguments.operands[0];
  if (!check_container_name("exec", name)) return kUsage;
  options.cmd.assign(arguments.operands.begin() + 1, arguments.operands.end());
  for (const std::string& value : arguments.all("--env")) {
    if (value.find('=') == std::string::npos || value[0] == '=') {
      return usage_error("exec", "not KEY=VALUE: " + value);
    }
    options.env.push_back(value);
  }
  options.working_dir = arguments.value("--workdir");
  options.user = arguments.value("--user");
  const bool input = arguments.has("--interactive");
  const bool terminal = arguments.has("--tty");
  std::string keys;
  const std::string detach_keys = arguments.value("--detach-keys");
  if (!parse_detach_keys(detach_keys.empty() ? kDefaultDetachKeys : detach_keys, keys)) {
    return usage_error("exec", "--detach-keys: not a list of keys: " + detach_keys +
                                   " (such as \"ctrl-p,ctrl-q\", \"ctrl-a,x\" or \"ctrl-@\")");
  }
  if (terminal) return run_terminal(name, options, input, keys);

  const StopHandle& stop = stop_on_interrupt();
  if (input) options.input = STDIN_FILENO;
  Outcome outcome;
  const boost::optional<int64_t> code = Exec::run(
      name, options,
      [](StdStream stream, const std::string& piece) {
        write_out(stream == StdStream::err ? STDERR_FILENO : STDOUT_FILENO, piece.data(), piece.size());
        return true;
      },
      outcome.record, stop);
  if (interrupted()) return kInterrupted;
  if (!code) return report_stream(name, outcome.record);
  return static_cast<int>(*code);
}

}  // namespace vazctl
