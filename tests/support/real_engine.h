#ifndef VAZIVEDEREZIV_TESTS_SUPPORT_REAL_ENGINE_H_
#define VAZIVEDEREZIV_TESTS_SUPPORT_REAL_ENGINE_H_

#include <string>

namespace vaztest {

struct CommandResult {
  int status = -1;  // the exit status; -1 when it did not run
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs a command line with /bin/sh, capturing both outputs.
CommandResult run(const std::string& command_line);

// Quotes text for a shell command line.
std::string shell_quote(const std::string& text);

// The script in scripts/ that starts and stops this program's engine:
// "test-engine" (Docker) or "test-podman".
std::string engine_script_name();

// The throwaway real engine and registry that scripts/test-engine started
// for this build (its env file in VAZTEST_ENGINE_DIR). The engine test
// copy of the library talks to the same socket.
class RealEngine {
 public:
  // Reads the env file; aborts the program with a clear message when the
  // engine is not running.
  static RealEngine& get();

  std::string dir;       // the engine's folder
  std::string socket;    // its Unix socket
  std::string registry;  // "127.0.0.1:PORT" of the local registry
  bool podman = false;   // a Podman service (scripts/test-podman), not dockerd

  // Runs the Debian docker client against this engine with the given
  // arguments (already quoted for the shell).
  CommandResult docker(const std::string& arguments) const;
  // The same; fails the current test when it exits non-zero. Returns its
  // standard output without the trailing newline.
  std::string docker_ok(const std::string& arguments) const;
  // Restarts the engine (same socket and data); returns when it answers.
  void restart_engine() const;
};

}  // namespace vaztest

#endif  // VAZIVEDEREZIV_TESTS_SUPPORT_REAL_ENGINE_H_
