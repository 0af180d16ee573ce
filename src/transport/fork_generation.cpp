#include "transport/fork_generation.h"

#include <pthread.h>

#include <atomic>

namespace vazivedereziv {
namespace detail {

namespace {

std::atomic<uint32_t> g_generation(0);

static_assert(std::atomic<uint32_t>::is_always_lock_free,
              "the child handler raises the counter right after fork: it must be lock-free");

void count_fork_in_child() { g_generation.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

uint32_t fork_generation() {
  // glibc ties the handler to this library and drops it when the library
  // is unloaded. Only fork() runs the handlers: a child of _Fork, vfork or
  // a bare clone may make only async-signal-safe calls, which the
  // library's operations are not.
  static const int registered = pthread_atfork(nullptr, nullptr, &count_fork_in_child);
  static_cast<void>(registered);
  return g_generation.load(std::memory_order_relaxed);
}

}  // namespace detail
}  // namespace vazivedereziv
