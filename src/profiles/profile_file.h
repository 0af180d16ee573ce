#ifndef VAZIVEDEREZIV_SRC_PROFILES_PROFILE_FILE_H_
#define VAZIVEDEREZIV_SRC_PROFILES_PROFILE_FILE_H_

#include <string>

#include <boost/shared_ptr.hpp>

#include "vazivedereziv/profile.h"

namespace vazivedereziv {
namespace detail {

// Owns a file descriptor and closes it when it goes out of scope.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd();
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;

  int get() const { return fd_; }
  // Gives up ownership: the caller closes the descriptor.
  int release();

 private:
  int fd_;
};

// Whether name can name a profile file: not empty, no "/", no NUL byte.
bool is_profile_name(const std::string& name);

// The profile directory + name + ".config". REQUIRES: is_profile_name(name).
std::string profile_path(const std::string& name);

// The entry name of the temporary file that a save of name writes before
// renaming it into place: ".vaz-save-" + name with "%" as "%25" and "." as
// "%2E", so it never contains ".config" (the directory scan skips it) and
// distinct names get distinct entries; ".vaz-save-%H" + a 64-bit hash of
// name when that would be too long for an entry name.
std::string save_temp_name(const std::string& name);

// Reads fd from its offset to the end into text. False on a read error.
bool read_all(int fd, std::string& text);

// Writes all of text at fd's offset. False (errno set) on a failed write.
bool write_all(int fd, const std::string& text);

// Whether path names the file open at fd (same inode and device).
bool names_file(const std::string& path, int fd);

// Creates path afresh (removing what a killed save left there) with mode
// 0600 whatever the umask, writes text, fsyncs it and locks it exclusively.
// Returns the descriptor at offset 0, or -1 with nothing left at path.
int write_locked_temp(const std::string& path, const std::string& text);

// Puts the file at from at the name to only while to names nothing; errno
// EEXIST when it does. The file stays at from on failure.
bool place_if_absent(const std::string& from, const std::string& to);

// A 1024-byte stream buffer over fd, which it owns from now on; an empty
// pointer (fd closed) when it cannot be made or fd is -1.
boost::shared_ptr<Profile::FileBuffer> wrap_file(int fd, std::ios_base::openmode mode);

// Flushes the profile directory's entries (a rename is durable only then).
bool sync_profile_directory();

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_PROFILES_PROFILE_FILE_H_
