#include "profiles/file_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/interprocess/sync/spin/wait.hpp>

#include "common/config.h"
#include "common/log.h"

namespace vazivedereziv {
namespace detail {
namespace {

boost::posix_time::ptime utc_now() { return boost::posix_time::microsec_clock::universal_time(); }

void close_keeping_errno(int fd) {
  const int saved_errno = errno;
  close(fd);
  errno = saved_errno;
}

// The turns this process holds or is getting, by key. One at a time per
// key: a second descriptor of a turn's file, opened and closed beside the
// holder's, would drop the holder's record lock.
struct Turns {
  std::mutex mutex;
  std::condition_variable given_up;
  std::set<std::string> taken;
};

// A fork while another thread holds the mutex would leave the child's copy
// locked for good; the handlers take it around the fork.
void lock_for_fork();
void unlock_after_fork();

// Made on first use and never destroyed: static destructors of the
// caller's own may still release profiles at exit.
Turns& turns() {
  static Turns* const kept = [] {
    Turns* made = new Turns;
    pthread_atfork(lock_for_fork, unlock_after_fork, unlock_after_fork);
    return made;
  }();
  return *kept;
}

void lock_for_fork() { turns().mutex.lock(); }
void unlock_after_fork() { turns().mutex.unlock(); }

// Takes key in the in-process table, waiting until deadline. False when
// another thread (or profile) of this process keeps it past the deadline.
bool take_in_process(const std::string& key, NameLock::Clock::time_point deadline) {
  Turns& table = turns();
  std::unique_lock<std::mutex> hold(table.mutex);
  if (!table.given_up.wait_until(hold, deadline, [&] { return table.taken.count(key) == 0; })) return false;
  table.taken.insert(key);
  return true;
}

void give_up_in_process(const std::string& key) {
  Turns& table = turns();
  {
    std::lock_guard<std::mutex> hold(table.mutex);
    table.taken.erase(key);
  }
  table.given_up.notify_all();
}

// The turn's file of path: the turn folder, the device and inode numbers of
// path's folder, and the entry of path there ("+" and the entry, a hash of
// it when long, "-" for the folder itself). Empty when path's folder cannot
// be looked at.
std::string turn_file(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = path.substr(0, slash + 1);
  const std::string entry = path.substr(slash + 1);
  struct stat info;
  if (stat(folder.empty() ? "." : folder.c_str(), &info) != 0) return std::string();
  char folder_key[48];
  std::snprintf(folder_key, sizeof folder_key, "%llx-%llx/", static_cast<unsigned long long>(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  std::string key = std::string(kTurnFolder) + folder_key;
  if (entry.empty()) return key + "-";
  if (entry.size() <= 200) return key + "+" + entry;
  // Two long entries may share a hash, and then a turn: they exclude each
  // other needlessly, nothing worse.
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const char c : entry) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char hex[24];
  std::snprintf(hex, sizeof hex, "#%016llx", static_cast<unsigned long long>(hash));
  return key + hex;
}

// Opens the turn's file key, making it and its folders when absent. -1 when
// they cannot be had or are not this user's own (then no turns are taken).
int open_turn_file(const std::string& key) {
  int fd = open(key.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == ENOENT) {
    // Only this user may hold a turn: an outsider's lock would stall every
    // save for the lock limit.
    mkdir(kTurnFolder, 0700);
    mkdir(key.substr(0, key.rfind('/')).c_str(), 0700);
    fd = open(key.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() ||
      (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Tries the record lock once. 1 taken, 0 held by another process, -1 the
// system refuses record locks here.
int try_record_lock(int fd, int lock) {
  struct flock record;
  std::memset(&record, 0, sizeof record);
  record.l_type = lock == LOCK_SH ? F_RDLCK : F_WRLCK;
  record.l_whence = SEEK_SET;
  record.l_start = 0;
  record.l_len = 0;
  if (fcntl(fd, F_SETLK, &record) == 0) return 1;
  return errno == EAGAIN || errno == EACCES ? 0 : -1;
}

// Milliseconds from now until deadline, rounded up so that a wait never
// ends a little early and spins; 0 when it has passed.
int ms_until(NameLock::Clock::time_point deadline) {
  const NameLock::Clock::time_point now = NameLock::Clock::now();
  if (now >= deadline) return 0;
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now + std::chrono::microseconds(999)).count();
  return ms > 2147483647ll ? 2147483647 : static_cast<int>(ms);
}

// The thread's inotify instance, kept from wait to wait: closing an
// instance that had a watch waits for the kernel to retire the watch (a
// grace period, milliseconds), which a waiter that has just got its turn
// must not spend. Made anew in a forked child, which must not read the
// parent's events; closed when the thread ends.
class Watcher {
 public:
  ~Watcher() {
    if (fd_ >= 0) close(fd_);
  }
  // The instance, with nothing queued; -1 when none can be had (the
  // user's limit of instances).
  int get() {
    if (fd_ >= 0 && owner_ != getpid()) {
      close(fd_);
      fd_ = -1;
    }
    if (fd_ < 0) {
      fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      owner_ = getpid();
    }
    drain();
    return fd_;
  }
  // Reads away what is queued: which close it was does not matter, the
  // next try tells.
  void drain() const {
    char events[4096];
    while (fd_ >= 0 && read(fd_, events, sizeof events) > 0) {
    }
  }

 private:
  int fd_ = -1;
  pid_t owner_ = 0;
};

thread_local Watcher watcher;

// Waits for the record lock on fd (the turn's file key) until deadline.
// 1 taken, 0 the deadline passed, -1 the system refuses record locks here.
int wait_record_lock(int fd, const std::string& key, int lock, NameLock::Clock::time_point deadline) {
  int got = try_record_lock(fd, lock);
  if (got != 0 || NameLock::Clock::now() >= deadline) return got;
  // Watched before the next try: a close after that try is queued for poll.
  const int watch = watcher.get();
  const int watched = watch < 0 ? -1 : inotify_add_watch(watch, key.c_str(), IN_CLOSE);
  if (watched < 0) {
    // No watch to be had (the user's inotify limits): tries with back-off,
    // as the file lock does.
    boost::interprocess::spin_wait back_off;
    while ((got = try_record_lock(fd, lock)) == 0 && NameLock::Clock::now() < deadline) back_off.yield();
    return got;
  }
  for (;;) {
    got = try_record_lock(fd, lock);
    if (got != 0) break;
    const int left_ms = ms_until(deadline);
    if (left_ms == 0) break;
    pollfd ready = {watch, POLLIN, 0};
    if (poll(&ready, 1, left_ms) > 0) watcher.drain();
  }
  const int saved_errno = errno;
  inotify_rm_watch(watch, watched);
  errno = saved_errno;
  return got;
}

}  // namespace

NameLock::NameLock(NameLock&& other) noexcept : key_(std::move(other.key_)), fd_(other.fd_) { other.fd_ = -1; }

NameLock& NameLock::operator=(NameLock&& other) noexcept {
  if (this != &other) {
    release();
    key_ = std::move(other.key_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool NameLock::acquire(const std::string& path, int lock, Clock::time_point deadline) {
  const std::string key = turn_file(path);
  if (key.empty()) return true;
  if (!take_in_process(key, deadline)) {
    errno = ETIMEDOUT;
    return false;
  }
  const int fd = open_turn_file(key);
  const int got = fd < 0 ? -1 : wait_record_lock(fd, key, lock, deadline);
  if (got != 1) {
    if (fd >= 0) close(fd);
    give_up_in_process(key);
    if (got == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    return true;
  }
  key_ = key;
  fd_ = fd;
  return true;
}

void NameLock::release() {
  if (fd_ < 0) return;
  // The close drops the record lock and wakes the other processes' waiters.
  close_keeping_errno(fd_);
  fd_ = -1;
  give_up_in_process(key_);
  key_.clear();
}

int open_and_lock(const std::string& path, int flags, int lock, struct stat* info, NameLock* turn) {
  NameLock own_turn;
  NameLock& held_turn = turn != nullptr ? *turn : own_turn;
  for (;;) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
      held_turn.release();
      return -1;
    }
    try {
      const boost::posix_time::ptime deadline = utc_now() + boost::posix_time::milliseconds(lock_limit_ms());
      // The turn first, asleep until it comes; it is kept when the file
      // must be opened again below, so a rename over the path while this
      // process waited costs one more open, never a second wait.
      if (!held_turn.held() &&
          !held_turn.acquire(path, lock, NameLock::Clock::now() + std::chrono::milliseconds(lock_limit_ms()))) {
        close(fd);
        errno = ETIMEDOUT;
        return -1;
      }
      // The file's own flock, which older releases take alone. With the turn
      // held it is free unless one of them (or a process without turns)
      // holds it: tries with back-off, bounded by the deadline.
      boost::interprocess::spin_wait back_off;
      while (flock(fd, lock | LOCK_NB) != 0) {
        if (utc_now() >= deadline) {
          close(fd);
          held_turn.release();
          errno = ETIMEDOUT;
          return -1;
        }
        back_off.yield();
      }
    } catch (const std::exception& error) {
      VAZ_LOG("exception: %s", error.what());
      close(fd);
      held_turn.release();
      errno = EIO;
      return -1;
    }
    // flock belongs to the open file, not to the name. While we waited, the
    // holder may have replaced the file by renaming a new one over the path
    // (every save does) or unlinked it; then the lock we got guards a file
    // nobody will read again. Only a lock on the file the path names now
    // counts, so compare inodes and start over with a fresh open otherwise.
    struct stat held;
    struct stat named;
    if (fstat(fd, &held) != 0 || stat(path.c_str(), &named) != 0) {
      VAZ_LOG("Fail on fstat or stat, err = [%s]", std::strerror(errno));
      close_keeping_errno(fd);
      continue;
    }
    if (held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
      close(fd);
      continue;
    }
    if (info != nullptr) *info = held;
    return fd;
  }
}

}  // namespace detail
}  // namespace vazivedereziv
