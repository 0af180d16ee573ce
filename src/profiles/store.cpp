#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <map>
#include <set>
#include <vector>

#include <json/value.h>

#include "common/config.h"
#include "common/json_text.h"
#include "common/log.h"
#include "profiles/file_lock.h"
#include "profiles/profile_file.h"
#include "profiles/store.h"
#include "vazivedereziv/profile.h"

namespace vazivedereziv {
namespace detail {
namespace {

typedef boost::shared_ptr<Profile::LockedFile> HeldFile;

// A save of one profile may race a first save of the same name and lose;
// it then starts over on the winner's file. Bounded in case the name keeps
// coming and going.
constexpr int kSaveAttempts = 16;

// The text of profile's file into text. False (logged) when the text would
// not read back as the profile: the JSON writer alters bytes that are not
// valid UTF-8, and a file that reads back otherwise is a lost setting.
bool file_text(const Profile& profile, std::string& text) {
  try {
    const Json::Value value = profile.to_json();
    text = styled_json(value);
    Json::Value back;
    if (!parse_json(text, back, true) || !(back == value)) {
      VAZ_LOG("Refuse to save profile %s: a value is not valid UTF-8", profile.name.c_str());
      return false;
    }
  } catch (const std::exception& error) {
    VAZ_LOG("exception: %s", error.what());
    return false;
  }
  if (text.size() > kMaxProfileBytes) {
    VAZ_LOG("Refuse to save profile %s: larger than %zu bytes", profile.name.c_str(), kMaxProfileBytes);
    return false;
  }
  return true;
}

// After the new file of name took its name: saved when the directory's
// entries reached the disk, else unsynced (logged). The file is in place
// either way, and the caller holds it.
NewSave after_rename(const std::string& name, bool synced) {
  if (synced) return NewSave::saved;
  VAZ_LOG("Profile %s written, but its directory could not be synced: the new file may not survive a power loss",
          name.c_str());
  return NewSave::unsynced;
}

// A save's new text in a temporary file of its own, written and synced
// before the save waits for its turn at the name: while one process has
// the turn, the texts of those waiting reach the disk beside it, and a turn
// holds only the rename and the directory's sync. The file is removed
// unless it took the name.
class Draft {
 public:
  Draft(const std::string& folder, const std::string& name, const std::string& text)
      : folder_(folder), name_(name), text_(text), fd_(-1) {
    remove_stale_temps(folder, name);
    fd_ = write_locked_temp(folder, name, text, path_);
    if (fd_ < 0) path_.clear();
  }
  ~Draft() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
  }
  Draft(const Draft&) = delete;
  Draft& operator=(const Draft&) = delete;

  // With the lock of name's file held: removes what a killed save of an
  // earlier release left, and writes the text again if the file is gone
  // (those saves remove every entry of the stem while they hold the name).
  // False (nothing left behind) when it cannot be written.
  bool ready() {
    remove_earlier_release_temp(folder_, name_);
    if (fd_ >= 0 && names_file(path_, fd_)) return true;
    discard();
    fd_ = write_locked_temp(folder_, name_, text_, path_);
    if (fd_ < 0) path_.clear();
    return fd_ >= 0;
  }

  // The file, locked, as a held file (a TurnHeldFile with for_turn); empty
  // when it cannot be made. The file itself stays the draft's until placed.
  HeldFile held(bool for_turn) {
    const int fd = fd_;
    fd_ = -1;
    return wrap_file(fd, std::ios_base::in | std::ios_base::out, for_turn);
  }

  const std::string& path() const { return path_; }
  // The file took its name: nothing to remove any more.
  void placed() { path_.clear(); }

 private:
  void discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!path_.empty()) unlink(path_.c_str());
    path_.clear();
  }

  const std::string folder_;
  const std::string name_;
  const std::string& text_;
  std::string path_;
  int fd_;
};

// Renames the draft over path, whose current file the caller holds locked,
// with the turn of path in turn. Once the rename is done, held becomes the
// new file, locked, holding the turn, and the old one is released, whether
// or not the directory's sync then succeeds (saved or unsynced); failed
// leaves held, turn and the file of path as they were.
NewSave replace_file(const std::string& name, const std::string& path, Draft& draft, HeldFile& held,
                     NameLock& turn) {
  if (!draft.ready()) return NewSave::failed;
  const HeldFile fresh = draft.held(turn.held());
  if (!fresh) return NewSave::failed;
  // rename is atomic: a reader of path sees the old text or the new, never a
  // partial one, whenever this process dies.
  if (rename(draft.path().c_str(), path.c_str()) != 0) return NewSave::failed;
  draft.placed();
  // The turn stays with the name: the next process that waits for it finds
  // the new file in place and free.
  if (NameLock* slot = turn_of(*fresh)) *slot = std::move(turn);
  held = fresh;
  // The rename reaches the disk only with the directory's entries.
  return after_rename(name, sync_profile_directory(folder_of(path)));
}

// The first save of name, while path names nothing. No file lock guards a
// name that does not exist yet, so first saves exclude each other by a lock
// on the directory itself, and the new file takes the name only if nobody
// else has given it one meanwhile: it never replaces a file.
NewSave save_new_file(const std::string& name, const std::string& path, Draft& draft, HeldFile& held) {
  NameLock directory_turn;
  const int directory = open_and_lock(folder_of(path), O_RDONLY | O_DIRECTORY, LOCK_EX, nullptr, &directory_turn);
  if (directory < 0) return NewSave::failed;
  ScopedFd directory_lock(directory);
  struct stat existing;
  if (lstat(path.c_str(), &existing) == 0) return NewSave::exists;
  if (errno != ENOENT) return NewSave::failed;
  // The new file's turn, if it is free: a process that still holds the turn
  // (its profile holds the removed file of name) must not hold this save up,
  // and the file's own flock excludes without it.
  NameLock turn;
  turn.acquire(path, LOCK_EX, NameLock::Clock::now());
  if (!draft.ready()) return NewSave::failed;
  const HeldFile fresh = draft.held(turn.held());
  if (!fresh) return NewSave::failed;
  if (!place_if_absent(draft.path(), path)) return errno == EEXIST ? NewSave::exists : NewSave::failed;
  draft.placed();
  if (NameLock* slot = turn_of(*fresh)) *slot = std::move(turn);
  held = fresh;
  return after_rename(name, fsync(directory) == 0);
}

// Reads the file at path as JSON without a lock, for the directory index.
// Only the library's own files are read (logged otherwise); O_NONBLOCK
// keeps a FIFO from stalling us.
bool read_json_file(const std::string& path, Json::Value& value) {
  ScopedFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    log_refused_open(path, errno);
    return false;
  }
  struct stat info;
  if (fstat(fd.get(), &info) != 0 || !is_own_profile_file(path, info)) return false;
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
  const std::string folder = profile_directory();
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) {
    VAZ_LOG("Failed to open dir %s", folder.c_str());
    return index;
  }
  while (const dirent* entry = readdir(directory)) {
    // Anywhere in the name, so backup copies ("web.config.bak") count too.
    if (std::string(entry->d_name).find(kProfileSuffix) != std::string::npos) entries.push_back(entry->d_name);
  }
  closedir(directory);
  // The order of the directory is no order: sorted, the outcome is the same
  // wherever the entries stand.
  std::sort(entries.begin(), entries.end());
  const std::string suffix = kProfileSuffix;
  // The names that have a file named exactly NAME.config: that file alone
  // decides for NAME (a stale backup must not give an old id), also when
  // it is not indexed itself.
  std::set<std::string> named;
  for (const std::string& entry : entries) {
    if (entry.size() > suffix.size() && entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) == 0) {
      named.insert(entry.substr(0, entry.size() - suffix.size()));
    }
  }
  static const char* const kRequired[] = {"id",      "name",   "image",          "is_package",
                                          "exporting", "is_kibo", "kibo_bind_share"};
  // The id of each stored name, from its own file or else from the last
  // other file that gives it.
  std::map<std::string, std::string> ids;
  for (const std::string& entry : entries) {
    try {
      Json::Value value;
      if (!read_json_file(folder + entry, value) || !value.isObject()) continue;
      bool complete = true;
      for (const char* member : kRequired) complete = complete && value.isMember(member);
      if (!complete) continue;
      // asString refuses arrays and objects; such a file is left out.
      const std::string name = value["name"].asString();
      const std::string id = value["id"].asString();
      if (entry != name + suffix && named.count(name) != 0) continue;
      ids[name] = id;
    } catch (const std::exception&) {
      continue;
    }
  }
  for (const auto& entry : ids) {
    index.keys[entry.first] = entry.first;
    index.keys[entry.second] = entry.first;
  }
  index.ids = ids;
  return index;
}

// save_if_absent with the profile's text at hand in draft. REQUIRES:
// is_profile_name(profile.name).
NewSave save_draft_if_absent(Profile& profile, Draft& draft) {
  HeldFile held;
  const NewSave saved = save_new_file(profile.name, profile_path(profile.name), draft, held);
  if (saved == NewSave::saved || saved == NewSave::unsynced) {
    // The file held so far (if any) is released as it is.
    profile.locked_file = held;
    profile.file_name = profile.name;
  }
  return saved;
}

}  // namespace

bool placed(Profile& profile, NewSave saved) {
  // Unsynced: the new file is in place and held all the same, so the
  // profile names it, but the caller learns that it may not last.
  if (saved == NewSave::saved || saved == NewSave::unsynced) profile.file_name = profile.name;
  return saved == NewSave::saved;
}

NewSave save_if_absent(Profile& profile) {
  if (!is_profile_name(profile.name)) return NewSave::failed;
  std::string text;
  if (!file_text(profile, text)) return NewSave::failed;
  Draft draft(folder_of(profile_path(profile.name)), profile.name, text);
  return save_draft_if_absent(profile, draft);
}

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
  const std::string path = detail::profile_path(name);
  // No O_CREAT: a load never makes a file. O_NOFOLLOW: a link may lead to
  // a file that is not ours. O_NONBLOCK: a FIFO under a profile's name must
  // not stall the open; it is refused below.
  const int flags = (for_write ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOFOLLOW;
  struct stat info;
  // Declared before the file: given up after it is closed.
  detail::NameLock turn;
  detail::ScopedFd fd(detail::open_and_lock(path, flags, for_write ? LOCK_EX : LOCK_SH, &info, &turn));
  if (fd.get() < 0) {
    detail::log_refused_open(path, errno);
    return boost::shared_ptr<Profile>();
  }
  if (!detail::is_own_profile_file(path, info)) return boost::shared_ptr<Profile>();
  try {
    std::string text;
    if (!detail::read_all(fd.get(), text)) return boost::shared_ptr<Profile>();
    detail::HeldFile held;
    if (for_write) {
      if (lseek(fd.get(), 0, SEEK_SET) != 0) return boost::shared_ptr<Profile>();
      held = detail::wrap_file(fd.release(), std::ios_base::in | std::ios_base::out, turn.held());
      if (!held) return boost::shared_ptr<Profile>();
      if (detail::NameLock* slot = detail::turn_of(*held)) *slot = std::move(turn);
    } else {
      // A reader lets go of its shared lock as soon as it has the text.
      close(fd.release());
      turn.release();
    }
    Json::Value value;
    if (!detail::parse_json(text, value, true)) return boost::shared_ptr<Profile>();
    // A record member that cannot be converted throws; for the store that
    // is one more file that is not a profile.
    const boost::shared_ptr<Profile> profile = from_json(value);
    if (!profile) return profile;
    profile->locked_file = held;
    profile->loaded_id = profile->id;
    profile->file_name = name;
    return profile;
  } catch (const std::exception&) {
    return boost::shared_ptr<Profile>();
  }
}

bool Profile::save() {
  if (!detail::is_profile_name(name)) return false;
  const std::string path = detail::profile_path(name);
  std::string text;
  if (!detail::file_text(*this, text)) return false;
  // Written before any wait: a save whose file cannot be written fails
  // without touching the name's file or its turn.
  detail::Draft draft(detail::folder_of(path), name, text);
  if (locked_file) {
    // Nobody can rename over or unlink the path while we hold the lock of
    // the file it names.
    if (detail::names_file(path, locked_file->fd())) {
      detail::NameLock none;
      detail::NameLock* const turn = detail::turn_of(*locked_file);
      return detail::placed(*this, detail::replace_file(name, path, draft, locked_file, turn ? *turn : none));
    }
    // We hold another file: the name changed, the file was read under
    // another name, or it was removed. Writing our name into that file
    // would leave a file whose stored name is not its own, and replacing
    // the file of name would overwrite another profile; so the file of name
    // is only created, and the file held stays as it is.
    switch (detail::save_draft_if_absent(*this, draft)) {
      case detail::NewSave::saved:
        return true;
      case detail::NewSave::unsynced:
        return false;
      case detail::NewSave::exists:
        VAZ_LOG("Refuse to save profile %s over another profile's file", name.c_str());
        return false;
      case detail::NewSave::failed:
        return false;
    }
    return false;
  }
  for (int attempt = 0; attempt < detail::kSaveAttempts; ++attempt) {
    detail::NameLock turn;
    const int fd = detail::open_and_lock(path, O_RDWR | O_NONBLOCK | O_NOFOLLOW, LOCK_EX, nullptr, &turn);
    if (fd >= 0) {
      // The old file's lock excludes other saves of name while the new file
      // takes its place; it is released once the new file is in place and
      // locked.
      detail::ScopedFd old_file(fd);
      return detail::placed(*this, detail::replace_file(name, path, draft, locked_file, turn));
    }
    if (errno != ENOENT) {
      detail::log_refused_open(path, errno);
      return false;
    }
    const detail::NewSave saved = detail::save_new_file(name, path, draft, locked_file);
    if (saved != detail::NewSave::exists) return detail::placed(*this, saved);
  }
  return false;
}

void Profile::remove() {
  // The file this profile came from or went to, not the one its name
  // (which the caller may have changed) names now.
  const std::string& target = file_name.empty() ? name : file_name;
  if (!detail::is_profile_name(target)) return;
  const std::string path = detail::profile_path(target);
  if (locked_file) {
    // Only the name of the file we hold; a newer file under the same name
    // belongs to someone else.
    if (detail::names_file(path, locked_file->fd())) unlink(path.c_str());
    return;
  }
  if (!is_name(target)) return;
  struct stat info;
  detail::NameLock turn;
  const int fd = detail::open_and_lock(path, O_RDWR | O_NONBLOCK | O_NOFOLLOW, LOCK_EX, &info, &turn);
  if (fd < 0) return;
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    return;
  }
  const detail::HeldFile held = detail::wrap_file(fd, std::ios_base::in | std::ios_base::out, turn.held());
  if (!held) return;
  if (detail::NameLock* slot = detail::turn_of(*held)) *slot = std::move(turn);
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
