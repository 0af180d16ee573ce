#ifndef VAZIVEDEREZIV_PROFILE_H_
#define VAZIVEDEREZIV_PROFILE_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <json/value.h>

#include "vazivedereziv/export.h"
#include "vazivedereziv/profile_records.h"

class Container;

// The persisted configuration of one container, one JSON file per container
// in the profile directory, named after the container with ".config".
// Files are shared between processes under flock: shared for reading,
// exclusive for writing.
class VAZ_EXPORT Profile {
 public:
  // A held, locked profile file (the library's own type).
  class LockedFile;

  // The restart policy of a profile that names none.
  static constexpr const char* kNoRestart = "no";
  // The CPU shares the engines take (cgroup v1 weights); 0 gives none.
  static constexpr int32_t kMinCpuShares = 2;
  static constexpr int32_t kMaxCpuShares = 262144;

  bool enabled = false;
  bool exporting = false;
  bool is_package = false;
  bool is_kibo = false;
  bool priviledged = false;  // so spelled in the file format
  bool enable_publish_all_ports = false;
  boost::optional<ShortCut> shortcut;
  EnvironmentVariables env_variables;
  int32_t cpu_priority = 0;  // CPU shares; 0: none given
  int64_t memory_limit = 0;  // bytes; 0: no limit
  // What the engine does when the container's process ends: "no",
  // "always", "unless-stopped", or "on-failure" with an optional ":N"
  // retry count. "no" is not written to the file, so that a file without
  // the member reads and writes back as it was.
  std::string restart_policy = kNoRestart;
  std::string cmd;
  std::string id;
  std::string image;
  std::string name;
  std::string kibo_bind_share;
  std::string kibo_bind_interface;
  std::vector<Link> links;
  std::vector<PortBinding> port_bindings;
  std::vector<VolumeBinding> volume_bindings;
  // The networks the container is attached to, the first one at creation
  // and the others right after it; empty: the engine's default network.
  std::vector<NetworkAttachment> networks;
  // Settings a profile file holds only when they are set (a file without
  // them reads and writes back as it was): the entry point (none: the
  // image's), the container's labels, its health check (none: the
  // image's), the user and the working folder (empty: the image's).
  boost::optional<std::vector<std::string>> entrypoint;
  std::map<std::string, std::string> labels;
  boost::optional<HealthCheck> healthcheck;
  std::string user;
  std::string working_dir;
  // The profile's file while this profile holds it open and locked;
  // releasing it (reset(), or destroying the profile) closes the file and
  // releases the lock. Callers test it and reset it; what it holds is the
  // library's own.
  boost::shared_ptr<LockedFile> locked_file;
  // The id the profile had when load() read it.
  std::string loaded_id;
  // The name of the profile file that load() read or the last save() wrote
  // (the file is the directory + file_name + ".config"); remove() removes
  // that file. Empty for a profile that no file backs yet.
  std::string file_name;

  // The parsed profile file as a profile; empty unless "id", "image" and
  // "name" are members. Throws what the JSON library throws for a record
  // member it cannot convert.
  static boost::shared_ptr<Profile> from_json(const Json::Value& value);
  // The profile file's object.
  Json::Value to_json() const;

  // Why text is no restart policy, quoting it; empty for "no", "always",
  // "unless-stopped", "on-failure" and "on-failure:N" (N a decimal count
  // from 0, at most 2147483647; 0 and none: no limit).
  static std::string restart_policy_problem(const std::string& text);
  // Why shares is no CPU share count the engines take (not 0 and outside
  // kMinCpuShares..kMaxCpuShares); empty when it is one.
  static std::string cpu_shares_problem(int64_t shares);

  // Whether the profile file of name exists.
  static bool is_name(const std::string& name);
  // Reads the profile file of name under a shared lock (for_write false), or
  // opens it and keeps it exclusively locked in locked_file (for_write
  // true). Empty when there is no such file, it is not a profile, the lock
  // was not had within the time limit, or the file is not the library's own
  // (a symbolic link, not a regular file, owned by another user than the
  // effective one or root, writable by group or others, or larger than
  // 16 MiB; logged). Never creates a file.
  // REQUIRES: this process holds no profile of name loaded for writing (the
  // load would wait out the time limit and give nothing).
  static boost::shared_ptr<Profile> load(const std::string& name, bool for_write);
  // Writes the text of to_json() as the profile file of name, durably and
  // atomically: afterwards the file holds the new text, locked by this
  // profile. A profile that holds no file, or holds the very file that name
  // names, replaces that file (or creates it). A profile that holds another
  // file (its name was changed, it was read from a file of another name, or
  // it was removed) only creates the file of name, and leaves the file it
  // holds as it is. So a file's stored name is always its file name.
  // False, with every file as it was, when that failed, when the file of
  // name exists in that last case (logged), or when the text would not read
  // back as written (a value that is not valid UTF-8; logged). Also false,
  // but with the new file in place, when only the sync of the directory
  // after the rename failed (logged): the file of name then holds the new
  // text, this profile holds it locked and file_name names it, as after a
  // true, but whether it survives a power loss is unknown. A later save
  // that returns true makes it durable.
  bool save();
  // Removes the profile's file: the one it holds, else the one file_name
  // names, else that of name. The profile keeps holding the nameless file,
  // locked, until it is destroyed.
  void remove();
  // Sorted names of the profiles in the directory (keys false), or their
  // names and ids (keys true).
  static std::vector<std::string> list(bool keys);
  // The profile name for an id or a name, or the empty string.
  static std::string id2name(const std::string& id);
  // The id for a name, or the empty string.
  static std::string name2id(const std::string& name);

  // The engine's container-creation body for this profile.
  Json::Value to_container_json() const;
  // A profile built from an engine inspection document; never empty.
  static boost::shared_ptr<Profile> from_container_json(const Json::Value& document);
  // Adopts container: a profile from its engine configuration (one
  // inspection), with its id, image and name, saved to the store only where
  // no profile of that name exists. When one exists, or appears meanwhile,
  // that stored profile is returned, loaded for writing, instead. Never
  // empty (a profile that could not be stored is returned unsaved).
  static boost::shared_ptr<Profile> create(const Container& container);

  // The state word of the profile's container: "empty" when the id is empty
  // or names no container, else that of Container::status_string.
  std::string status_string() const;
  // The names of the linked containers, in link order.
  std::vector<std::string> dependency() const;
};

#endif  // VAZIVEDEREZIV_PROFILE_H_
