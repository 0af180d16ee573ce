#include "profiles/profile_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "common/config.h"
#include "common/log.h"

namespace vazivedereziv {
namespace detail {
namespace {

constexpr const char kTempPrefix[] = ".vaz-save-";
constexpr const char kHashedMark[] = "%H";

// Numbers the temporary files of this process, so that two saves of one
// process (threads) never share an entry.
std::atomic<unsigned long> temp_sequence{0};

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
  return profile_directory() + name + kProfileSuffix;
}

std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

std::string save_temp_stem(const std::string& name) {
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
  // Room for ".PID.SEQUENCE" (two 20-digit numbers at most).
  if (entry.size() + 42 <= NAME_MAX) return entry;
  // Escaped names never hold "%H", so a hashed stem cannot equal one.
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(kTempPrefix) + kHashedMark + hex;
}

bool is_own_profile_file(const std::string& path, const struct stat& info) {
  if (!S_ISREG(info.st_mode)) {
    VAZ_LOG("Skip %s: not a regular file", path.c_str());
    return false;
  }
  // The library runs as root: a file another account could write must not
  // turn into a privileged container.
  if (info.st_uid != geteuid() && info.st_uid != 0) {
    VAZ_LOG("Skip %s: owned by uid %u", path.c_str(), static_cast<unsigned>(info.st_uid));
    return false;
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    VAZ_LOG("Skip %s: writable by group or others", path.c_str());
    return false;
  }
  if (static_cast<unsigned long long>(info.st_size) > kMaxProfileBytes) {
    VAZ_LOG("Skip %s: larger than %zu bytes", path.c_str(), kMaxProfileBytes);
    return false;
  }
  return true;
}

void log_refused_open(const std::string& path, int error) {
  if (error == ELOOP) VAZ_LOG("Skip %s: a symbolic link", path.c_str());
  if (error == EISDIR) VAZ_LOG("Skip %s: not a regular file", path.c_str());
}

bool read_all(int fd, std::string& text, std::size_t limit) {
  char chunk[8192];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    // The file may have grown since its size was checked.
    if (static_cast<std::size_t>(got) > limit - text.size()) return false;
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

namespace {

bool is_hashed_stem(const std::string& stem) {
  return stem.compare(sizeof kTempPrefix - 1, sizeof kHashedMark - 1, kHashedMark) == 0;
}

}  // namespace

void remove_stale_temps(const std::string& folder, const std::string& name) {
  const std::string start = save_temp_stem(name) + ".";
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) return;
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(directory)) {
    const std::string entry_name = entry->d_name;
    if (entry_name.compare(0, start.size(), start) != 0) continue;
    // A process that still exists may be writing or placing it.
    const long pid = std::strtol(entry_name.c_str() + start.size(), nullptr, 10);
    if (pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    stale.push_back(entry_name);
  }
  closedir(directory);
  for (const std::string& entry_name : stale) unlink((folder + entry_name).c_str());
}

void remove_earlier_release_temp(const std::string& folder, const std::string& name) {
  const std::string stem = save_temp_stem(name);
  if (!is_hashed_stem(stem)) unlink((folder + stem).c_str());
}

int write_locked_temp(const std::string& folder, const std::string& name, const std::string& text,
                      std::string& temp) {
  const std::string stem = save_temp_stem(name);
  // An entry of this process alone, made with O_EXCL: a save never writes
  // into a file that another save made, however their stems compare.
  temp = folder + stem + "." + std::to_string(getpid()) + "." +
         std::to_string(temp_sequence.fetch_add(1));
  int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    // Left by a killed save of an earlier process with our process id (or
    // of the program this process ran before an exec): this process never
    // gave the entry out.
    unlink(temp.c_str());
    fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (fd < 0) return -1;
  // Profiles carry environment values, often passwords: 0600 also under a
  // permissive umask. The lock is taken before the file gets its name, so a
  // process that opens the new name waits for us as it did on the old file.
  if (fchmod(fd, 0600) != 0 || flock(fd, LOCK_EX | LOCK_NB) != 0 || !write_all(fd, text) || fsync(fd) != 0 ||
      lseek(fd, 0, SEEK_SET) != 0) {
    unlink_keeping_errno(temp);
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

boost::shared_ptr<Profile::LockedFile> wrap_file(int fd, std::ios_base::openmode mode, bool for_turn) {
  boost::shared_ptr<Profile::LockedFile> buffer;
  if (fd < 0) return buffer;
  try {
    if (for_turn) {
      buffer.reset(static_cast<Profile::LockedFile*>(new TurnHeldFile(fd, mode, 1024)));
    } else {
      buffer.reset(new Profile::LockedFile(fd, mode, 1024));
    }
  } catch (const std::bad_alloc&) {
    close_keeping_errno(fd);
    return boost::shared_ptr<Profile::LockedFile>();
  }
  if (!buffer->is_open()) {
    // The buffer did not take the descriptor (fdopen failed).
    buffer.reset();
    close_keeping_errno(fd);
  }
  return buffer;
}

bool sync_profile_directory(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close_keeping_errno(fd);
  return synced;
}

}  // namespace detail
}  // namespace vazivedereziv
