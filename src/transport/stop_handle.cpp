/*
 * Ends waits from another thread or a signal handler: stop() sets a flag and makes an eventfd
 * readable, which wakes a poll on it. A passed deadline writes nothing there, so waiters must also
 * bound their poll by deadline().
 */
#include "vazivedereziv/stop_handle.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

int64_t nanoseconds_of(StopHandle::Clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

const int64_t kNoDeadline = INT64_MAX;

}  // namespace

// If eventfd fails, fd_ is -1 and stop() works through the flag alone, so waiters must look at
// stopped() in steps.
StopHandle::StopHandle()
    : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), stopped_(false), deadline_(kNoDeadline) {}

StopHandle::~StopHandle() {
  if (fd_ != -1) close(fd_);
}

void StopHandle::stop() noexcept {
  // Only a lock-free store and one write: both may run in a signal handler.
  stopped_.store(true);
  if (fd_ == -1) return;
  // A handler may interrupt code that has yet to read errno after its own failed call.
  const int saved_errno = errno;
  const uint64_t one = 1;
  // A counter that cannot take more (EAGAIN) is readable already.
  if (write(fd_, &one, sizeof one) < 0) {
  }
  errno = saved_errno;
}

bool StopHandle::stopped() const noexcept {
  if (stopped_.load()) return true;
  const int64_t deadline = deadline_.load();
  return deadline != kNoDeadline && nanoseconds_of(Clock::now()) >= deadline;
}

void StopHandle::stop_at(Clock::time_point deadline) noexcept {
  deadline_.store(deadline == Clock::time_point::max() ? kNoDeadline : nanoseconds_of(deadline));
}

StopHandle::Clock::time_point StopHandle::deadline() const noexcept {
  const int64_t deadline = deadline_.load();
  if (deadline == kNoDeadline) return Clock::time_point::max();
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(deadline)));
}

void StopHandle::reset() noexcept {
  if (fd_ != -1) {
    uint64_t count = 0;
    // One read takes the whole count, even after several stops; with none pending it fails with
    // EAGAIN, which ends the loop.
    while (read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
  }
  stopped_.store(false);
  deadline_.store(kNoDeadline);
}

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free,
              "stop() stores atomics in a signal handler: they must be lock-free");
