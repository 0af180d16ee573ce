/*
 * Drives the throwaway engine by running shell command lines and collecting their status and
 * output. The first RealEngine::get() reads the env file into engine_env, fills the single
 * instance() from it and checks with a docker call that the engine answers; later calls hand back
 * the same object. docker() draws on engine_env as well as on the object, so the env file has to
 * be read first. A restart runs the script and refreshes both in place, so references already
 * handed out see the new values. An engine missing at the start aborts the program.
 */
#include "support/real_engine.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

// The script in scripts/ that starts and stops this program's engine.
#ifndef VAZTEST_ENGINE_SCRIPT
#define VAZTEST_ENGINE_SCRIPT "test-engine"
#endif

namespace vaztest {

namespace {

// The KEY=value lines of the engine's env file, as last read.
std::map<std::string, std::string> engine_env;

std::string env_path() { return std::string(VAZTEST_ENGINE_DIR) + "/env"; }

std::string env_value(const std::string& key, const std::string& fallback = std::string()) {
  const auto found = engine_env.find(key);
  return found == engine_env.end() ? fallback : found->second;
}

bool read_env() {
  std::ifstream file(env_path());
  if (!file) return false;
  std::map<std::string, std::string> values;
  std::string line;
  while (std::getline(file, line)) {
    // Only the first equals sign splits the line, so A=b=c gives key A with value b=c; quotes are
    // kept and the last of two equal keys wins.
    const std::string::size_type equals = line.find('=');
    if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
    values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  // Swapped in only after the file was opened, so a failed read leaves the earlier values in
  // force.
  engine_env.swap(values);
  return true;
}

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr,
               "\nThe throwaway Docker Engine for these tests is not available: %s\n"
               "Start it with\n  %s start %s\n"
               "(or run ctest, whose start step starts it), then run the tests again.\n\n",
               why.c_str(), VAZTEST_SOURCE_DIR "/scripts/" VAZTEST_ENGINE_SCRIPT, VAZTEST_ENGINE_DIR);
  std::abort();
}

// Fills engine from the env file.
void load(RealEngine& engine) {
  engine.dir = env_value("VAZ_ENGINE_DIR", VAZTEST_ENGINE_DIR);
  std::string host = env_value("DOCKER_HOST");
  const std::string scheme = "unix://";
  if (host.compare(0, scheme.size(), scheme) == 0) host.erase(0, scheme.size());
  engine.socket = host.empty() ? engine.dir + "/docker.sock" : host;
  engine.registry = env_value("VAZ_REGISTRY");
  engine.podman = env_value("VAZ_ENGINE") == "podman";
}

RealEngine& instance() {
  static RealEngine engine;
  return engine;
}

// Runs one command of scripts/test-engine for this engine and re-reads its
// env file (an engine restart changes the daemon's pid).
void engine_script(const std::string& command) {
  const CommandResult result = run(shell_quote(std::string(VAZTEST_SOURCE_DIR) + "/scripts/" VAZTEST_ENGINE_SCRIPT) +
                                   " " + command + " " + shell_quote(VAZTEST_ENGINE_DIR));
  if (result.status != 0) {
    ADD_FAILURE() << "scripts/test-engine " << command << " exited with " << result.status
                  << "\n" << result.out << result.err;
  }
  // The env file is read again even after a failed command, and load() then works with whatever
  // engine_env holds.
  if (!read_env()) ADD_FAILURE() << "no " << env_path() << " after test-engine " << command;
  load(instance());
}

}  // namespace

CommandResult run(const std::string& command_line) {
  CommandResult result;
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps the pipe ends out of other programs; the dup2 copies on 1 and 2 do not
  // inherit the flag and so survive the exec.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }
  const pid_t child = fork();
  if (child < 0) {
    for (const int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    return result;
  }
  if (child == 0) {
    // Only async-signal-safe calls between fork and exec: the test program
    // may run other threads (the fake engine).
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    execl("/bin/sh", "sh", "-c", command_line.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent has to drop its write ends, or the reads below would never see end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Both outputs at once, so that a child filling one pipe never blocks
  // while we wait on the other.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // poll ignores a negative descriptor, so a finished output stays in the array as -1.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[8192];
      const ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      sinks[i]->append(buffer, static_cast<std::size_t>(count));
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // Follows the shell's convention: a child killed by signal 9 gives 137.
    result.status = 128 + WTERMSIG(status);
  }
  return result;
}

std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += "'";
  return quoted;
}

RealEngine& RealEngine::get() {
  // The initializer of a function-local static runs once, even with several threads calling, so
  // the engine is probed once per program.
  static const bool ready = [] {
    if (!read_env()) give_up("there is no " + env_path());
    load(instance());
    const CommandResult answer = instance().docker("version --format '{{.Server.Version}}'");
    if (answer.status != 0) {
      give_up("the engine at " + instance().socket + " does not answer:\n" + answer.out + answer.err);
    }
    return true;
  }();
  (void)ready;
  return instance();
}

CommandResult RealEngine::docker(const std::string& arguments) const {
  return run("DOCKER_HOST=" + shell_quote(env_value("DOCKER_HOST", "unix://" + socket)) + " " +
             shell_quote(env_value("VAZ_DOCKER", "/usr/bin/docker")) + " " + arguments);
}

std::string RealEngine::docker_ok(const std::string& arguments) const {
  const CommandResult result = docker(arguments);
  if (result.status != 0) {
    ADD_FAILURE() << "docker " << arguments << " exited with " << result.status << "\n"
                  << result.out << result.err;
  }
  // The output is returned after a failure too, since ADD_FAILURE does not leave the function.
  std::string out = result.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

void RealEngine::restart_engine() const { engine_script("restart-engine"); }

std::string engine_script_name() { return VAZTEST_ENGINE_SCRIPT; }

}  // namespace vaztest
