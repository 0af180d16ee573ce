#include "profiles/profile_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <new>

#include "common/config.h"

namespace vazivedereziv {
namespace detail {
namespace {

constexpr const char kTempPrefix[] = ".vaz-save-";

void unlink_keeping_errno(const std::string& path) {
  const int saved_errno = errno;
  unlink(path.c_str());
  errno = saved_errno;
}

void close_keeping_errno(int fd) {
  const int saved_errno = errno;
  close(fd);
  errno = saved_errno;
}

}  // namespace

ScopedFd::~ScopedFd() {
  if (fd_ >= 0) close_keeping_errno(fd_);
}

int ScopedFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool is_profile_name(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string profile_path(const std::string& name) {
  return std::string(kProfileDirectory) + name + kProfileSuffix;
}

std::string save_temp_name(const std::string& name) {
  std::string entry = kTempPrefix;
  for (const char c : name) {
    if (c == '%') {
      entry += "%25";
    } else if (c == '.') {
      entry += "%2E";
    } else {
      entry += c;
    }
  }
  if (entry.size() <= NAME_MAX) return entry;
  // Escaped names never hold "%H", so a hashed entry cannot equal one.
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(kTempPrefix) + "%H" + hex;
}

bool read_all(int fd, std::string& text) {
  char chunk[8192];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    text.append(chunk, static_cast<std::size_t>(got));
  }
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = write(fd, text.data() + done, text.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

bool names_file(const std::string& path, int fd) {
  struct stat held;
  struct stat named;
  return fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
         held.st_dev == named.st_dev;
}

int write_locked_temp(const std::string& path, const std::string& text) {
  // Whoever may write this temporary file holds the profile's lock now, so
  // what is here was left by a save that died: start afresh.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // Profiles carry environment values, often passwords: 0600 also under a
  // permissive umask. The lock is taken before the file gets its name, so a
  // process that opens the new name waits for us as it did on the old file.
  if (fchmod(fd, 0600) != 0 || !write_all(fd, text) || fsync(fd) != 0 || flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      lseek(fd, 0, SEEK_SET) != 0) {
    unlink_keeping_errno(path);
    close_keeping_errno(fd);
    return -1;
  }
  return fd;
}

bool place_if_absent(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without RENAME_NOREPLACE: link() refuses an existing name
  // just the same. A crash before the unlink leaves a second name that the
  // next save removes.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}

boost::shared_ptr<Profile::FileBuffer> wrap_file(int fd, std::ios_base::openmode mode) {
  boost::shared_ptr<Profile::FileBuffer> buffer;
  if (fd < 0) return buffer;
  try {
    buffer.reset(new Profile::FileBuffer(fd, mode, 1024));
  } catch (const std::bad_alloc&) {
    close_keeping_errno(fd);
    return boost::shared_ptr<Profile::FileBuffer>();
  }
  if (!buffer->is_open()) {
    // The buffer did not take the descriptor (fdopen failed).
    buffer.reset();
    close_keeping_errno(fd);
  }
  return buffer;
}

bool sync_profile_directory() {
  const int fd = open(kProfileDirectory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close_keeping_errno(fd);
  return synced;
}

}  // namespace detail
}  // namespace vazivedereziv
