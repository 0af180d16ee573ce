#include "profiles/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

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

}  // namespace

int open_and_lock(const std::string& path, int flags, int lock, struct stat* info) {
  for (;;) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return -1;
    try {
      const boost::posix_time::ptime deadline = utc_now() + boost::posix_time::milliseconds(lock_limit_ms());
      // Non-blocking tries with back-off instead of a blocking flock, so the
      // wait stays bounded by the deadline.
      boost::interprocess::spin_wait back_off;
      while (flock(fd, lock | LOCK_NB) != 0) {
        if (utc_now() >= deadline) {
          close(fd);
          errno = ETIMEDOUT;
          return -1;
        }
        back_off.yield();
      }
    } catch (const std::exception& error) {
      VAZ_LOG("exception: %s", error.what());
      close(fd);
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
