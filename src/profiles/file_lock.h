#ifndef VAZIVEDEREZIV_SRC_PROFILES_FILE_LOCK_H_
#define VAZIVEDEREZIV_SRC_PROFILES_FILE_LOCK_H_

#include <sys/stat.h>

#include <string>

namespace vazivedereziv {
namespace detail {

// Opens path with flags (close-on-exec added) and takes flock(lock), where
// lock is LOCK_SH or LOCK_EX, waiting at most the lock limit. Returns the
// descriptor, locked, of the file that path names at return; fills *info
// with its fstat when info is given. -1 when it could not: errno ENOENT
// (path names nothing), ETIMEDOUT (the lock was not had in time), or what
// open reported.
int open_and_lock(const std::string& path, int flags, int lock, struct stat* info = nullptr);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_PROFILES_FILE_LOCK_H_
