#ifndef VAZIVEDEREZIV_EXEC_H_
#define VAZIVEDEREZIV_EXEC_H_

#include <cstdint>
#include <string>
#include <vector>

#include <boost/none.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "vazivedereziv/container_streams.h"
#include "vazivedereziv/docker_error.h"
#include "vazivedereziv/export.h"
#include "vazivedereziv/stop_handle.h"

// Running a command inside a running container: Exec::run with its output
// handed out piece by piece, and Exec::terminal for an interactive session
// with a terminal. The command's output (and input) stream runs on a
// connection of its own, so callbacks may call any other operation of the
// library; creating the command, reading its exit code and resizing its
// terminal are ordinary exchanges on the calling thread's connection. A
// container that is not running gives the engine's 409 in the record.

// What to run, and how.
struct VAZ_EXPORT ExecOptions {
  // The program and its arguments, as they stand (no shell); not empty.
  std::vector<std::string> cmd;
  // "KEY=VALUE" entries added to the container's environment.
  std::vector<std::string> env;
  // Empty: the container's working directory.
  std::string working_dir;
  // "user", "user:group", or numeric ids; empty: the container's user.
  std::string user;
  // Exec::run only: a descriptor the command's standard input is read from
  // until its end (then the command sees end of file); -1: no input. The
  // caller keeps it open during the run and closes it. Input and output
  // flow at the same time; a run whose input did not all reach the command
  // (the command ended, or the engine stopped taking it, before the
  // input's end) fails with 599 "the command's input was not delivered
  // whole: the engine stopped taking it", after the output it gave.
  int input = -1;
};

class Terminal;

class VAZ_EXPORT Exec {
 public:
  // Runs options.cmd in the container and hands its standard output and
  // error to callback as the engine sends them, each piece with its
  // stream: in the order written within each stream. The engine reads the
  // two streams through pipes of their own, so writes to both close
  // together in time may come swapped. Returns the command's exit code
  // once it ended; empty on failure (record filled) and when callback
  // returned false or stop was tripped (the command may run on; record
  // untouched). An exception of callback stops the run (code 599). A
  // quiet command has no time limit once it started; stop ends the wait.
  static boost::optional<int64_t> run(const std::string& name, const ExecOptions& options,
                                      const LogCallback& callback,
                                      boost::optional<DockerError&> error = boost::none,
                                      boost::optional<const StopHandle&> stop = boost::none);

  // Starts options.cmd in the container with a terminal of rows by
  // columns (0 by 0: the engine's default) and returns the session, or
  // empty on failure. options.input is ignored: input goes through the
  // session's descriptor. stop ends the wait for the engine to start the
  // session (599 "exec stopped by its stop handle"); the session itself
  // is the caller's to end.
  static boost::shared_ptr<Terminal> terminal(const std::string& name, const ExecOptions& options,
                                              uint16_t rows = 0, uint16_t columns = 0,
                                              boost::optional<DockerError&> error = boost::none,
                                              boost::optional<const StopHandle&> stop = boost::none);
};

// A command running with a terminal in a container. Its descriptor is a
// socket that carries the terminal's raw bytes both ways: what is written
// to it is typed into the terminal (Ctrl-C too), what is read from it is
// the terminal's output. It reads end of file when the command ended (or
// the engine went away).
//
// The session owns the descriptor and closes it when it is destroyed; the
// caller polls, reads and writes it but must neither close it nor use it
// after the session is gone. Reads after poll never block; a write blocks
// at most the library's receive limit when the engine does not read. A
// write after the engine closed the session raises SIGPIPE unless it is
// made with send(..., MSG_NOSIGNAL) or the process ignores SIGPIPE.
class VAZ_EXPORT Terminal {
 public:
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // The session's socket; see above.
  int fd() const { return fd_; }
  // The engine's id of the running command.
  const std::string& exec_id() const { return exec_id_; }

  // Sets the terminal's size; the command gets SIGWINCH. False on failure.
  bool resize(uint16_t rows, uint16_t columns, boost::optional<DockerError&> error = boost::none);

  // The command's exit code. Meant for after fd() read end of file: waits a
  // few seconds at most for the engine to record the end, and fails with
  // code 599 and "the command is still running" when it did not.
  boost::optional<int64_t> exit_code(boost::optional<DockerError&> error = boost::none);

 private:
  friend class Exec;
  Terminal(int fd, const std::string& exec_id);

  int fd_;
  std::string exec_id_;
};

#endif  // VAZIVEDEREZIV_EXEC_H_
