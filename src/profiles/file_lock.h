#ifndef VAZIVEDEREZIV_SRC_PROFILES_FILE_LOCK_H_
#define VAZIVEDEREZIV_SRC_PROFILES_FILE_LOCK_H_

#include <sys/stat.h>

#include <chrono>
#include <string>

namespace vazivedereziv {
namespace detail {

// A process's turn at one path of the profile folder (a profile file, or
// the folder itself for first saves), shared (LOCK_SH) or exclusive
// (LOCK_EX). Turns come before the flock of the path's file and nest
// outside it: processes of this library wait for the turn, asleep, and then
// find the file's flock free unless a process that takes no turns (an older
// release) holds it.
//
// Why a turn beside the flock: the flock belongs to a file, and every save
// renames a new file over the path, so a waiter for the old file's flock
// wakes to a lock nobody reads again and must start over, once per save.
// The turn is a lock on a file that is never renamed or removed (below
// kTurnFolder, one per path of each profile folder). It is an fcntl record
// lock, which the kernel drops at the holder's close or death before it
// tells watchers of the file that it was closed, so a waiter sleeps in
// poll on an inotify watch of that close, its deadline as poll's time
// limit: no signal, no timer, no polling, and a killed holder wakes it.
// Record locks belong to the process, not the descriptor (a second
// descriptor of the file closed in the same process drops them all), so
// the turns of one process go one at a time through an in-process table,
// and only the holder has the turn's file open.
//
// Movable; destroying it gives the turn up.
class NameLock {
 public:
  typedef std::chrono::steady_clock Clock;

  NameLock() = default;
  ~NameLock() { release(); }
  NameLock(NameLock&& other) noexcept;
  NameLock& operator=(NameLock&& other) noexcept;
  NameLock(const NameLock&) = delete;
  NameLock& operator=(const NameLock&) = delete;

  // Waits for the turn at path (lock LOCK_SH or LOCK_EX) until deadline.
  // True when it has the turn, and also when turns cannot be had on this
  // system (no turn folder, no room for its files): held() then stays false
  // and the file's flock alone excludes. False with errno ETIMEDOUT when
  // another holds the turn past the deadline. REQUIRES: !held().
  bool acquire(const std::string& path, int lock, Clock::time_point deadline);
  bool held() const { return fd_ >= 0; }
  // Gives the turn up (nothing when not held).
  void release();

 private:
  std::string key_;  // the turn's file, also its key in the in-process table
  int fd_ = -1;
};

// The folder below which the turns' files live, one folder per profile
// folder (named after its device and inode numbers).
constexpr const char kTurnFolder[] = "/run/vazivedereziv/";

// Opens path with flags (close-on-exec added) and takes flock(lock), where
// lock is LOCK_SH or LOCK_EX, waiting at most the lock limit, behind the
// turn of path (see NameLock). Returns the descriptor, locked, of the file
// that path names at return; fills *info with its fstat when info is given
// and *turn with the turn when turn is given (it is given up at return
// otherwise; REQUIRES: !turn->held()). -1 when it could not, with no turn:
// errno ENOENT (path names nothing), ETIMEDOUT (the lock was not had in
// time), or what open reported.
int open_and_lock(const std::string& path, int flags, int lock, struct stat* info = nullptr,
                  NameLock* turn = nullptr);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_PROFILES_FILE_LOCK_H_
