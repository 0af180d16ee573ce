// The stack folder: a folder per stack beside the profile folder, holding
// the compose file and its ".env" file as up was given them, so that the
// package can list its stacks without the engine.

#include "stacks/stack_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/config.h"
#include "common/log.h"
#include "profiles/profile_file.h"

namespace vazivedereziv {
namespace detail {
namespace {

// Keeps each stack's compose file, environment text and checked configuration on disk in a folder
// named after the stack. Saving writes the configuration last and forgetting removes it first,
// because its presence is what makes kept_stack_names list a stack. An interrupted first save or
// removal therefore does not leave a listed stack with its compose file missing. Names are checked
// before they become part of a path, and no state is held in memory, so each call works out the
// folder again.
constexpr const char kComposeFile[] = "compose.yaml";
constexpr const char kEnvFile[] = ".env";
constexpr const char kConfigFile[] = "config.yaml";

// A rename is an entry in the folder, not in the file, so the folder needs its own fsync to make
// the new name survive a power loss.
bool sync_folder(const std::string& folder) {
  const ScopedFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.get() != -1 && ::fsync(fd.get()) == 0;
}

// Writes text as folder/entry: a temporary file in the same folder,
// fsynced, renamed over the entry, the folder fsynced.
bool write_atomically(const std::string& folder, const std::string& entry, const std::string& text) {
  const std::string path = folder + "/" + entry;
  // The temporary file sits in the same folder because rename cannot cross file systems. The
  // entry's leading dot is dropped: ".env" written by process 123 goes through
  // ".vaz-save-env.123".
  const std::string temp = folder + "/.vaz-save-" + entry.substr(entry[0] == '.' ? 1 : 0) + "." +
                           std::to_string(::getpid());
  {
    // O_EXCL and O_NOFOLLOW refuse a name that already exists, links included. The inner block
    // closes the file before the rename.
    const ScopedFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() == -1 || !write_all(fd.get(), text) || ::fsync(fd.get()) != 0) {
      VAZ_LOG("Cannot write %s: %s", temp.c_str(), std::strerror(errno));
      // With no descriptor the file was not made by this call, so it is left alone.
      if (fd.get() != -1) ::unlink(temp.c_str());
      return false;
    }
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    VAZ_LOG("Cannot rename %s to %s: %s", temp.c_str(), path.c_str(), std::strerror(errno));
    ::unlink(temp.c_str());
    return false;
  }
  return sync_folder(folder);
}

}  // namespace

std::string stacks_directory() {
  const std::string chosen = Settings::get().stack_directory;
  // The setting is returned as it stands, and callers append the stack name directly, so it has to
  // carry its trailing slash.
  if (!chosen.empty()) return chosen;
  // The profile folder ends with "/"; its parent holds "stacks/".
  std::string parent = profile_directory();
  // Without dropping the last slash, rfind would find that one and stay inside the profile folder.
  // "/var/packages/Docker/etc/" is cut to "/var/packages/Docker/" and then gets "stacks/".
  parent.pop_back();
  const std::string::size_type slash = parent.rfind('/');
  parent = slash == std::string::npos ? std::string(".") : parent.substr(0, slash + 1);
  return parent + "stacks/";
}

bool is_stack_name(const std::string& name) {
  // The allowed characters leave out "/" and ".", so a name that passes stays one folder directly
  // below the stack folder.
  if (name.empty() || name.size() > 200 || name[0] == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

std::string stack_config_file(const std::string& name) { return stacks_directory() + name + "/" + kConfigFile; }

bool keep_stack_files(const std::string& name, const std::string& file_text, const std::string& env_text,
                      const std::string& config_text, std::string& why) {
  if (!is_stack_name(name)) {
    why = "\"" + name + "\" is no stack name";
    return false;
  }
  const std::string root = stacks_directory();
  const std::string folder = root + name;
  // The root comes first, as mkdir makes one level only. Folders that exist already are fine,
  // which lets a stack be saved again.
  for (const std::string& path : {root, folder}) {
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
      why = "cannot make " + path + ": " + std::strerror(errno);
      return false;
    }
  }
  struct stat info;
  // EEXIST above also covers a plain file or a link of that name. lstat does not follow links, so
  // a link to a folder is refused as well.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    why = folder + " is no folder";
    return false;
  }
  if (!write_atomically(folder, kComposeFile, file_text)) {
    why = "cannot write " + folder + "/" + kComposeFile;
    return false;
  }
  const std::string env_path = folder + "/" + kEnvFile;
  // An empty text has to remove the file of an earlier save, or the stack would keep its old
  // environment. A file that is already gone counts as removed.
  if (env_text.empty()) {
    if (::unlink(env_path.c_str()) != 0 && errno != ENOENT) {
      why = "cannot remove " + env_path + ": " + std::strerror(errno);
      return false;
    }
  } else if (!write_atomically(folder, kEnvFile, env_text)) {
    why = "cannot write " + env_path;
    return false;
  }
  if (!write_atomically(folder, kConfigFile, config_text)) {
    why = "cannot write " + folder + "/" + kConfigFile;
    return false;
  }
  // Makes the stack's own folder entry durable when it was just created; the result does not
  // affect the return value.
  sync_folder(root);
  return true;
}

bool forget_stack_files(const std::string& name) {
  if (!is_stack_name(name)) return false;
  const std::string folder = stacks_directory() + name;
  // Missing entries are skipped, so a removal that stopped halfway can be run again, and
  // forgetting an unknown stack succeeds.
  for (const char* entry : {kConfigFile, kComposeFile, kEnvFile}) {
    const std::string path = folder + "/" + entry;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      VAZ_LOG("Cannot remove %s: %s", path.c_str(), std::strerror(errno));
      return false;
    }
  }
  // rmdir removes only an empty folder, so any other file in it makes this fail and stay.
  if (::rmdir(folder.c_str()) != 0 && errno != ENOENT) {
    VAZ_LOG("Cannot remove %s: %s", folder.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

std::vector<std::string> kept_stack_names() {
  std::vector<std::string> names;
  const std::string root = stacks_directory();
  DIR* folder = ::opendir(root.c_str());
  // A stack folder that cannot be opened, for example before the first save, gives an empty list.
  if (!folder) return names;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    struct stat info;
    // The name check also drops "." and "..", and a folder without a regular configuration file is
    // passed over.
    if (is_stack_name(name) && ::stat(stack_config_file(name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      names.push_back(name);
    }
  }
  ::closedir(folder);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace detail
}  // namespace vazivedereziv
