#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <map>
#include <set>

#include <json/value.h>

#include "common/config.h"
#include "common/json_text.h"
#include "common/log.h"
#include "profiles/file_lock.h"
#include "profiles/profile_file.h"
#include "vazivedereziv/profile.h"

namespace vazivedereziv {
namespace detail {
namespace {

typedef boost::shared_ptr<Profile::FileBuffer> HeldFile;

// A save of one profile may race a first save of the same name and lose;
// it then starts over on the winner's file. Bounded in case the name keeps
// coming and going.
constexpr int kSaveAttempts = 16;

// Writes text into the temporary file of name and renames it over path,
// whose current file the caller holds locked; on success held becomes the
// new file, locked, and the old one is released.
bool replace_file(const std::string& name, const std::string& path, const std::string& text, HeldFile& held) {
  const std::string temp = std::string(kProfileDirectory) + save_temp_name(name);
  const HeldFile fresh = wrap_file(write_locked_temp(temp, text), std::ios_base::in | std::ios_base::out);
  if (!fresh) {
    unlink(temp.c_str());
    return false;
  }
  // rename is atomic: a reader of path sees the old text or the new, never a
  // partial one, whenever this process dies.
  if (rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  held = fresh;
  // The rename reaches the disk only with the directory's entries.
  return sync_profile_directory();
}

enum class FirstSave { saved, failed, lost_race };

// The first save of name, while path names nothing. No file lock guards a
// name that does not exist yet, so first saves exclude each other by a lock
// on the directory itself, and the new file takes the name only if nobody
// else has given it one meanwhile.
FirstSave save_new_file(const std::string& name, const std::string& path, const std::string& text,
                        HeldFile& held) {
  const int directory = open_and_lock(kProfileDirectory, O_RDONLY | O_DIRECTORY, LOCK_EX);
  if (directory < 0) return FirstSave::failed;
  ScopedFd directory_lock(directory);
  struct stat existing;
  if (lstat(path.c_str(), &existing) == 0) return FirstSave::lost_race;
  if (errno != ENOENT) return FirstSave::failed;
  const std::string temp = std::string(kProfileDirectory) + save_temp_name(name);
  const HeldFile fresh = wrap_file(write_locked_temp(temp, text), std::ios_base::in | std::ios_base::out);
  if (!fresh) {
    unlink(temp.c_str());
    return FirstSave::failed;
  }
  if (!place_if_absent(temp, path)) {
    const bool lost = errno == EEXIST;
    unlink(temp.c_str());
    return lost ? FirstSave::lost_race : FirstSave::failed;
  }
  held = fresh;
  return fsync(directory) == 0 ? FirstSave::saved : FirstSave::failed;
}

// Rewrites a held file that no longer has the profile's name (removed) in
// place: nobody can open it any more, so there is nothing to keep atomic.
bool rewrite_held_file(Profile::FileBuffer& held, const std::string& text) {
  const int fd = held.fd();
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return ftruncate(fd, static_cast<off_t>(text.size())) == 0 && fsync(fd) == 0;
}

// Reads the file at path as JSON without a lock, for the directory index.
// Only regular files are read; O_NONBLOCK keeps a FIFO from stalling us.
bool read_json_file(const std::string& path, Json::Value& value) {
  ScopedFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat info;
  if (fd.get() < 0 || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  std::string text;
  return read_all(fd.get(), text) && parse_json(text, value, true);
}

struct DirectoryIndex {
  // Every indexed name and id, each mapping to the profile's name.
  std::map<std::string, std::string> keys;
  // The id of each indexed name.
  std::map<std::string, std::string> ids;
};

DirectoryIndex build_index() {
  DirectoryIndex index;
  std::vector<std::string> entries;
  DIR* directory = opendir(kProfileDirectory);
  if (directory == nullptr) {
    VAZ_LOG("Failed to open dir %s", kProfileDirectory);
    return index;
  }
  while (const dirent* entry = readdir(directory)) {
    // Anywhere in the name, so backup copies ("web.config.bak") count too.
    if (std::string(entry->d_name).find(kProfileSuffix) != std::string::npos) entries.push_back(entry->d_name);
  }
  closedir(directory);
  static const char* const kRequired[] = {"id",      "name",   "image",          "is_package",
                                          "exporting", "is_kibo", "kibo_bind_share"};
  for (const std::string& entry : entries) {
    try {
      Json::Value value;
      if (!read_json_file(kProfileDirectory + entry, value) || !value.isObject()) continue;
      bool complete = true;
      for (const char* member : kRequired) complete = complete && value.isMember(member);
      if (!complete) continue;
      // asString refuses arrays and objects; such a file is left out.
      const std::string name = value["name"].asString();
      const std::string id = value["id"].asString();
      index.keys[name] = name;
      index.keys[id] = name;
      index.ids[name] = id;
    } catch (const std::exception&) {
      continue;
    }
  }
  return index;
}

}  // namespace
}  // namespace detail
}  // namespace vazivedereziv

namespace detail = vazivedereziv::detail;

bool Profile::is_name(const std::string& name) {
  if (!detail::is_profile_name(name)) return false;
  struct stat info;
  return stat(detail::profile_path(name).c_str(), &info) == 0;
}

boost::shared_ptr<Profile> Profile::load(const std::string& name, bool for_write) {
  if (!detail::is_profile_name(name)) return boost::shared_ptr<Profile>();
  // No O_CREAT: a load never makes a file. O_NONBLOCK: a FIFO under a
  // profile's name must not stall the open; it is refused below.
  const int flags = (for_write ? O_RDWR : O_RDONLY) | O_NONBLOCK;
  struct stat info;
  detail::ScopedFd fd(detail::open_and_lock(detail::profile_path(name), flags, for_write ? LOCK_EX : LOCK_SH, &info));
  if (fd.get() < 0 || !S_ISREG(info.st_mode)) return boost::shared_ptr<Profile>();
  try {
    std::string text;
    if (!detail::read_all(fd.get(), text)) return boost::shared_ptr<Profile>();
    detail::HeldFile held;
    if (for_write) {
      if (lseek(fd.get(), 0, SEEK_SET) != 0) return boost::shared_ptr<Profile>();
      held = detail::wrap_file(fd.release(), std::ios_base::in | std::ios_base::out);
      if (!held) return boost::shared_ptr<Profile>();
    } else {
      // A reader lets go of its shared lock as soon as it has the text.
      close(fd.release());
    }
    Json::Value value;
    if (!detail::parse_json(text, value, true)) return boost::shared_ptr<Profile>();
    // A record member that cannot be converted throws; for the store that
    // is one more file that is not a profile.
    const boost::shared_ptr<Profile> profile = from_json(value);
    if (!profile) return profile;
    profile->locked_file = held;
    profile->loaded_id = profile->id;
    return profile;
  } catch (const std::exception&) {
    return boost::shared_ptr<Profile>();
  }
}

bool Profile::save() {
  if (!detail::is_profile_name(name)) return false;
  const std::string path = detail::profile_path(name);
  std::string text;
  try {
    text = detail::styled_json(to_json());
  } catch (const std::exception&) {
    return false;
  }
  if (locked_file) {
    // Nobody can rename over or unlink the path while we hold the lock of
    // the file it names; if it names another file, ours was removed.
    if (!detail::names_file(path, locked_file->fd())) return detail::rewrite_held_file(*locked_file, text);
    return detail::replace_file(name, path, text, locked_file);
  }
  for (int attempt = 0; attempt < detail::kSaveAttempts; ++attempt) {
    const int fd = detail::open_and_lock(path, O_RDWR | O_NONBLOCK, LOCK_EX);
    if (fd >= 0) {
      // The old file's lock lets the temporary file be ours; it is released
      // once the new file is in place and locked.
      detail::ScopedFd old_file(fd);
      return detail::replace_file(name, path, text, locked_file);
    }
    if (errno != ENOENT) return false;
    switch (detail::save_new_file(name, path, text, locked_file)) {
      case detail::FirstSave::saved:
        return true;
      case detail::FirstSave::failed:
        return false;
      case detail::FirstSave::lost_race:
        break;
    }
  }
  return false;
}

void Profile::remove() {
  if (!detail::is_profile_name(name)) return;
  const std::string path = detail::profile_path(name);
  if (locked_file) {
    // Only the name of the file we hold; a newer file under the same name
    // belongs to someone else.
    if (detail::names_file(path, locked_file->fd())) unlink(path.c_str());
    return;
  }
  if (!is_name(name)) return;
  struct stat info;
  const int fd = detail::open_and_lock(path, O_RDWR | O_NONBLOCK, LOCK_EX, &info);
  if (fd < 0) return;
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    return;
  }
  const detail::HeldFile held = detail::wrap_file(fd, std::ios_base::in | std::ios_base::out);
  if (!held) return;
  locked_file = held;
  // The lock routine checked that path names this very file.
  unlink(path.c_str());
}

std::vector<std::string> Profile::list(bool keys) {
  const detail::DirectoryIndex index = detail::build_index();
  std::vector<std::string> result;
  if (keys) {
    for (const auto& entry : index.keys) result.push_back(entry.first);
    return result;
  }
  // Each name once, although its name and its id both lead to it.
  std::set<std::string> unique;
  for (const auto& entry : index.keys) unique.insert(entry.second);
  result.assign(unique.begin(), unique.end());
  return result;
}

std::string Profile::id2name(const std::string& id) {
  const detail::DirectoryIndex index = detail::build_index();
  const auto found = index.keys.find(id);
  if (found != index.keys.end()) return found->second;
  return is_name(id) ? id : std::string();
}

std::string Profile::name2id(const std::string& name) {
  const detail::DirectoryIndex index = detail::build_index();
  const auto named = index.ids.find(name);
  if (named != index.ids.end()) return named->second;
  // A key that is no indexed name is an id already.
  if (index.keys.count(name) != 0) return name;
  const boost::shared_ptr<Profile> profile = load(name, false);
  return profile ? profile->id : std::string();
}
