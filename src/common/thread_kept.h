#ifndef VAZIVEDEREZIV_SRC_COMMON_THREAD_KEPT_H_
#define VAZIVEDEREZIV_SRC_COMMON_THREAD_KEPT_H_

namespace vazivedereziv {
namespace detail {

// One T per thread, made on first use and kept for the thread's later
// calls; destroyed when the thread ends. Null from then on: a caller's
// static destructor may still call the library after the main thread's own
// objects are gone, and must then do without rather than touch a destroyed
// one (the pointer and the flag have no destructor, so they stay readable).
template <typename T>
T* thread_kept() {
  static thread_local T* kept = nullptr;
  static thread_local bool gone = false;
  struct Reaper {
    ~Reaper() {
      delete kept;
      kept = nullptr;
      gone = true;
    }
  };
  if (kept == nullptr && !gone) {
    // Made before the object, so that its cleanup is registered with the
    // thread's exit first and runs after the object's users are done.
    static thread_local Reaper reaper;
    static_cast<void>(reaper);
    kept = new T;
  }
  return kept;
}

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_COMMON_THREAD_KEPT_H_
