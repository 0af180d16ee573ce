// The process's settings record: one guarded copy, read whole and replaced
// whole.

#include "vazivedereziv/settings.h"

#include <pthread.h>
#include <sys/un.h>

#include <limits>
#include <mutex>

#include "common/config.h"

namespace {

struct State {
  std::mutex mutex;
  Settings settings;
};

// A fork while another thread holds the mutex would leave the child's copy
// locked for good; the handlers take it around the fork, so the child
// starts with it free.
void lock_for_fork();
void unlock_after_fork();

// Made on first use and never destroyed: static destructors of the
// caller's own may still run operations at exit.
State& state() {
  static State* const kept = [] {
    State* made = new State;
    pthread_atfork(lock_for_fork, unlock_after_fork, unlock_after_fork);
    return made;
  }();
  return *kept;
}

void lock_for_fork() { state().mutex.lock(); }
void unlock_after_fork() { state().mutex.unlock(); }

bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// A time limit is waited out in poll, which counts milliseconds in an int.
const char* limit_refusal(std::chrono::milliseconds limit) {
  if (limit.count() <= 0) return "is not positive";
  if (limit.count() > std::numeric_limits<int>::max()) return "is longer than 2147483647 ms (24 days)";
  return nullptr;
}

}  // namespace

Settings Settings::get() {
  State& kept = state();
  std::lock_guard<std::mutex> hold(kept.mutex);
  return kept.settings;
}

namespace vazivedereziv {
namespace detail {

bool is_engine_socket(const std::string& path) {
  State& kept = state();
  std::lock_guard<std::mutex> hold(kept.mutex);
  return kept.settings.engine_socket == path;
}

ReceiveLimits receive_limits() {
  State& kept = state();
  std::lock_guard<std::mutex> hold(kept.mutex);
  return {kept.settings.receive_limit, static_cast<std::size_t>(kept.settings.reply_limit_bytes)};
}

std::size_t json_limit_bytes() {
  State& kept = state();
  std::lock_guard<std::mutex> hold(kept.mutex);
  return static_cast<std::size_t>(kept.settings.json_limit_bytes);
}

}  // namespace detail
}  // namespace vazivedereziv

std::string Settings::refusal(const Settings& settings) {
  if (settings.engine_socket.empty()) return "the engine socket path is empty";
  if (holds_nul(settings.engine_socket)) return "the engine socket path holds a NUL byte";
  if (settings.engine_socket.size() >= sizeof(sockaddr_un::sun_path)) {
    return "the engine socket path is longer than " + std::to_string(sizeof(sockaddr_un::sun_path) - 1) +
           " bytes, the most a Unix socket address holds";
  }
  if (settings.profile_directory.empty()) return "the profile folder is empty";
  if (holds_nul(settings.profile_directory)) return "the profile folder holds a NUL byte";
  if (holds_nul(settings.stack_directory)) return "the stack folder holds a NUL byte";
  const char* limit = limit_refusal(settings.receive_limit);
  if (limit != nullptr) return std::string("the receive limit ") + limit;
  limit = limit_refusal(settings.lock_limit);
  if (limit != nullptr) return std::string("the lock limit ") + limit;
  if (settings.reply_limit_bytes == 0) return "the reply limit is not positive";
  if (settings.json_limit_bytes == 0) return "the JSON limit is not positive";
  return std::string();
}

bool Settings::set(const Settings& settings) {
  try {
    if (!refusal(settings).empty()) return false;
    Settings checked = settings;
    if (checked.profile_directory.back() != '/') checked.profile_directory += '/';
    if (!checked.stack_directory.empty() && checked.stack_directory.back() != '/') {
      checked.stack_directory += '/';
    }
    State& kept = state();
    std::lock_guard<std::mutex> hold(kept.mutex);
    kept.settings = std::move(checked);
    return true;
  } catch (...) {
    // Only a failed allocation gets here; the settings stay as they were.
    return false;
  }
}
