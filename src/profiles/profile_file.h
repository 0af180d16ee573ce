#ifndef VAZIVEDEREZIV_SRC_PROFILES_PROFILE_FILE_H_
#define VAZIVEDEREZIV_SRC_PROFILES_PROFILE_FILE_H_

#include <sys/stat.h>

#include <ext/stdio_filebuf.h>

#include <cstddef>
#include <string>

#include <boost/shared_ptr.hpp>

#include "profiles/file_lock.h"
#include "vazivedereziv/profile.h"

// The file a profile holds open and exclusively locked (Profile::locked_file):
// a stream buffer over its descriptor, which it owns; destroying it closes
// the file and so releases the lock. Kept out of the public headers.
class Profile::LockedFile : public __gnu_cxx::stdio_filebuf<char> {
 public:
  using __gnu_cxx::stdio_filebuf<char>::stdio_filebuf;
};

namespace vazivedereziv {
namespace detail {

// A Profile::LockedFile with the turn of its name (profiles/file_lock.h),
// which wrap_file makes when asked. Destroying it closes the file and so
// releases the lock, then gives up the turn. (The turn lives here, not in
// LockedFile, whose layout the released library fixed.)
class TurnHeldFile : public Profile::LockedFile {
 public:
  using Profile::LockedFile::LockedFile;
  // The file before the turn: the next holder of the turn then finds the
  // file's flock free.
  ~TurnHeldFile() override { close(); }

  // Moves with the name from file to file as saves replace it.
  NameLock turn;
};

// The place for file's turn; null when file cannot take one.
inline NameLock* turn_of(Profile::LockedFile& file) {
  TurnHeldFile* turned = dynamic_cast<TurnHeldFile*>(&file);
  return turned != nullptr ? &turned->turn : nullptr;
}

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

// The largest profile file the store reads; larger ones are skipped rather
// than read whole on every listing.
constexpr std::size_t kMaxProfileBytes = 16u * 1024u * 1024u;

// Whether name can name a profile file: not empty, no "/", no NUL byte.
bool is_profile_name(const std::string& name);

// The profile directory + name + ".config". REQUIRES: is_profile_name(name).
std::string profile_path(const std::string& name);

// The folder of a profile file's path, with the trailing slash. A step on
// one file keeps to the folder of the path it started from, also when the
// settings name another folder meanwhile.
std::string folder_of(const std::string& path);

// The stem of the entry names of the temporary files that saves of name
// write before renaming them into place: ".vaz-save-" + name with "%" as
// "%25" and "." as "%2E", so that distinct names get distinct stems and no
// stem contains "." after its first character (so no entry holds ".config",
// and the directory scan skips them); ".vaz-save-%H" + a 64-bit hash of name
// when the entry would be too long otherwise. Hashed stems can collide.
std::string save_temp_stem(const std::string& name);

// Whether the open file that info describes may be read as a profile file:
// a regular file of at most kMaxProfileBytes, owned by the effective user or
// root, and writable by its owner only. Logs why not (naming path).
bool is_own_profile_file(const std::string& path, const struct stat& info);

// Logs that path was skipped when open's error says it is no file of ours:
// a symbolic link (open without following gives ELOOP) or a directory.
void log_refused_open(const std::string& path, int error);

// Reads fd from its offset to the end into text. False on a read error or
// when there is more than limit bytes.
bool read_all(int fd, std::string& text, std::size_t limit = kMaxProfileBytes);

// Writes all of text at fd's offset. False (errno set) on a failed write.
bool write_all(int fd, const std::string& text);

// Whether path names the file open at fd (same inode and device).
bool names_file(const std::string& path, int fd);

// Writes text into a new temporary file for a save of name, in folder (the
// profile directory the save's path lies in): mode 0600 whatever the umask,
// created exclusively under an entry name of this process alone (the stem,
// ".", the process id, ".", a sequence number), locked exclusively before it
// is written, fsynced. Returns the descriptor at offset 0 and the file's path
// in temp, or -1 with nothing left behind. The entry being its own, a save
// may write it before it waits for its turn at name.
int write_locked_temp(const std::string& folder, const std::string& name, const std::string& text,
                      std::string& temp);

// Removes from folder what killed saves of name left: the entries of name's
// stem whose process is gone (one that exists may be writing or placing its
// file there). Needs no lock: nobody but its own process places an entry.
void remove_stale_temps(const std::string& folder, const std::string& name);

// Removes the entry of name's bare stem, which saves of earlier releases
// wrote (a killed one may have left it). REQUIRES: the caller holds the lock
// of name's file, or the directory lock of a first save, under which those
// saves wrote it.
void remove_earlier_release_temp(const std::string& folder, const std::string& name);

// Puts the file at from at the name to only while to names nothing; errno
// EEXIST when it does. The file stays at from on failure.
bool place_if_absent(const std::string& from, const std::string& to);

// A 1024-byte stream buffer over fd, which it owns from now on; an empty
// pointer (fd closed) when it cannot be made or fd is -1. With for_turn, a
// TurnHeldFile (turn_of gives the place for its turn).
boost::shared_ptr<Profile::LockedFile> wrap_file(int fd, std::ios_base::openmode mode, bool for_turn = false);

// Flushes the entries of the profile directory folder (a rename is durable
// only then).
bool sync_profile_directory(const std::string& folder);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_PROFILES_PROFILE_FILE_H_
