#ifndef VAZIVEDEREZIV_STOP_HANDLE_H_
#define VAZIVEDEREZIV_STOP_HANDLE_H_

#include <atomic>
#include <chrono>
#include <cstdint>

#include "vazivedereziv/export.h"

// A way to end long-lived operations from outside: Container::logs,
// Container::wait, EngineEvent::watch, Image::pull, Exec::run and the
// opening of Exec::terminal take one as their last, optional argument.
// Each of them waits for the engine in one poll that also watches the
// handle, so a stop ends the operation within a few milliseconds however
// silent the engine is; the operation closes its own connection, and the
// process's other connections are untouched.
//
// What a stopped operation returns, one meaning per kind:
//   Container::logs, EngineEvent::watch: success (true), the output or
//     events read so far handed out, the record untouched: as when the
//     callback returns false.
//   Exec::run: empty, the record untouched, as when the callback returns
//     false; the command may run on in the container.
//   Image::pull: failure, code 599 "pull stopped by its stop handle", as
//     when the progress callback stops it: the image may be incomplete.
//   Container::wait: empty, code 599 "wait stopped by its stop handle".
//   Exec::terminal: empty, code 599 "exec stopped by its stop handle"
//     while it waits for the engine to start the session; a session it
//     returned is the caller's (poll fd() beside the session's descriptor).
// A deadline that passes is a stop at that moment, with the same meaning.
// An operation that has already ended keeps its result.
//
// stop() may be called from any thread, and from a signal handler: it
// stores one flag and writes to an eventfd, both async-signal-safe. One
// handle may serve several operations at once (a service's shutdown); all
// of them stop. The handle must outlive the operations that use it.
class VAZ_EXPORT StopHandle {
 public:
  typedef std::chrono::steady_clock Clock;

  // Never throws; a handle whose eventfd could not be made (the process is
  // out of descriptors) still works: its operations then look at it every
  // 50 ms, and fd() is -1.
  StopHandle();
  ~StopHandle();
  StopHandle(const StopHandle&) = delete;
  StopHandle& operator=(const StopHandle&) = delete;

  // Stops every operation that uses the handle, now and later, until
  // reset(). Async-signal-safe.
  void stop() noexcept;
  // Whether stop() was called or the deadline has passed.
  bool stopped() const noexcept;

  // An overall deadline for the operations that use the handle: each ends
  // as if stop() was called when it passes. Clock::time_point::max() (the
  // default) is none.
  void stop_at(Clock::time_point deadline) noexcept;
  void stop_after(Clock::duration duration) noexcept { stop_at(Clock::now() + duration); }
  Clock::time_point deadline() const noexcept;

  // Readable (POLLIN) once stop() was called, so that a caller can poll it
  // beside descriptors of its own (a terminal session's); never read it.
  // -1 without an eventfd (see above).
  int fd() const noexcept { return fd_; }

  // Makes the handle unstopped, without a deadline, for another use. Only
  // while no operation uses it; not async-signal-safe.
  void reset() noexcept;

 private:
  int fd_;
  std::atomic<bool> stopped_;
  std::atomic<int64_t> deadline_;  // nanoseconds of Clock's epoch
};

#endif  // VAZIVEDEREZIV_STOP_HANDLE_H_
