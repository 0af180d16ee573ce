// vazctl create: a profile file read strictly, refused with its reason
// before the engine is asked, and stored only once the container exists.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <vazivedereziv/vazivedereziv.h>

#include "vazctl.h"

namespace vazctl {

namespace {

// A profile file is a few kilobytes; the library skips larger ones too.
constexpr off_t kMaxProfileBytes = 16 * 1024 * 1024;

// The reason of a JSON reader failure on one line.
std::string one_line(const std::string& text) {
  std::string line;
  std::istringstream lines(text);
  std::string piece;
  while (std::getline(lines, piece)) {
    std::string::size_type start = piece.find_first_not_of(" *");
    if (start == std::string::npos) continue;
    if (!line.empty()) line += " ";
    line += piece.substr(start);
  }
  return line;
}

// Reads the whole file at path into text; false after reporting why. Only a
// regular file of at most kMaxProfileBytes is read: a device or a pipe
// could be read forever.
bool read_file(const std::string& path, std::string& text) {
  // O_NONBLOCK: opening a pipe without a writer must not wait.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    fail(path, std::strerror(errno));
    return false;
  }
  struct stat status;
  bool ok = fstat(fd, &status) == 0;
  if (!ok) {
    fail(path, std::strerror(errno));
  } else if (!S_ISREG(status.st_mode)) {
    fail(path, "not a regular file");
    ok = false;
  } else if (status.st_size > kMaxProfileBytes) {
    fail(path, "larger than 16 MiB, which no profile is");
    ok = false;
  }
  char buffer[65536];
  while (ok) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      fail(path, std::strerror(errno));
      ok = false;
    } else if (count == 0) {
      break;
    } else if (text.size() + static_cast<size_t>(count) > static_cast<size_t>(kMaxProfileBytes)) {
      // It grew while it was read.
      fail(path, "larger than 16 MiB, which no profile is");
      ok = false;
    } else {
      text.append(buffer, static_cast<size_t>(count));
    }
  }
  close(fd);
  return ok;
}

const char* kind_name(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue:
      return "null";
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
      return "a number";
    case Json::stringValue:
      return "a string";
    case Json::booleanValue:
      return "a boolean";
    case Json::arrayValue:
      return "an array";
    case Json::objectValue:
      return "an object";
  }
  return "a value";
}

// The checks of the profile file's members. The library's reader lets a
// member of the wrong kind fall back to its default, and a number that its
// field cannot hold becomes its default (a CPU priority beyond 32 bits
// would create a container with the default weight); here each is refused with the member's
// place and the kind it needs. Null stands for an absent member.
class Checker {
 public:
  // The first problem found, or empty.
  const std::string& problem() const { return problem_; }

  void text(const Json::Value& object, const char* key, const std::string& where) {
    expect(object, key, where, Json::stringValue, "a string");
  }
  void flag(const Json::Value& object, const char* key, const std::string& where) {
    expect(object, key, where, Json::booleanValue, "true or false");
  }
  void number(const Json::Value& object, const char* key, const std::string& where) {
    const Json::Value& value = object[key];
    if (!problem_.empty() || value.isNull() || (integer(value) && value.isInt())) return;
    whole_number(value, where + key, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  }
  // A member of 64 bits (the memory limit).
  void number64(const Json::Value& object, const char* key, const std::string& where) {
    const Json::Value& value = object[key];
    if (!problem_.empty() || value.isNull() || (integer(value) && value.isInt64())) return;
    whole_number(value, where + key, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
  }
  // Calls check on every element of the array member key, each an object.
  template <typename Check>
  void records(const Json::Value& object, const char* key, Check check) {
    const Json::Value& value = object[key];
    if (!problem_.empty() || value.isNull()) return;
    if (!value.isArray()) {
      problem_ = std::string(key) + " must be an array of objects, not " + kind_name(value);
      return;
    }
    for (Json::ArrayIndex i = 0; i < value.size() && problem_.empty(); ++i) {
      const std::string where = std::string(key) + "[" + std::to_string(i) + "].";
      if (!value[i].isObject()) {
        problem_ = std::string(key) + "[" + std::to_string(i) + "] must be an object, not " +
                   kind_name(value[i]);
      } else {
        check(*this, value[i], where);
      }
    }
  }
  // "networks": each element a network's name, or an object with "name"
  // (a string) and "aliases" (an array of strings).
  void networks(const Json::Value& object) {
    const Json::Value& value = object["networks"];
    if (!problem_.empty() || value.isNull()) return;
    if (!value.isArray()) {
      problem_ = std::string("networks must be an array, not ") + kind_name(value);
      return;
    }
    for (Json::ArrayIndex i = 0; i < value.size() && problem_.empty(); ++i) {
      const std::string where = "networks[" + std::to_string(i) + "]";
      const Json::Value& network = value[i];
      if (network.isString()) continue;
      if (!network.isObject()) {
        problem_ = where + " must be a network's name or an object, not " + kind_name(network);
        return;
      }
      text(network, "name", where + ".");
      const Json::Value& aliases = network["aliases"];
      if (!problem_.empty() || aliases.isNull()) continue;
      if (!aliases.isArray()) {
        problem_ = where + ".aliases must be an array of strings, not " + kind_name(aliases);
        return;
      }
      for (const Json::Value& alias : aliases) {
        if (!alias.isString()) {
          problem_ = where + ".aliases must be an array of strings, not one holding " + kind_name(alias);
          return;
        }
      }
    }
  }
  void object(const Json::Value& object, const char* key) {
    const Json::Value& value = object[key];
    if (!problem_.empty() || value.isNull() || value.isObject()) return;
    problem_ = std::string(key) + " must be an object, not " + kind_name(value);
  }

 private:
  static bool integer(const Json::Value& value) {
    return value.type() == Json::intValue || value.type() == Json::uintValue;
  }
  void whole_number(const Json::Value& value, const std::string& place, int64_t low, int64_t high) {
    if (!value.isNumeric()) {
      problem_ = place + " must be a whole number, not " + kind_name(value);
    } else if (value.asDouble() != std::floor(value.asDouble())) {
      problem_ = place + " must be a whole number, not " + json_line(value);
    } else {
      problem_ = place + " " + json_line(value) + " is out of range: the profile holds whole numbers from " +
                 std::to_string(low) + " to " + std::to_string(high);
    }
  }
  void expect(const Json::Value& object, const char* key, const std::string& where, Json::ValueType type,
              const char* wanted) {
    const Json::Value& value = object[key];
    if (!problem_.empty() || value.isNull() || value.type() == type) return;
    problem_ = where + key + " must be " + wanted + ", not " + kind_name(value);
  }

  std::string problem_;
};

// Why document, an object, is not a profile the library reads as it
// stands, or empty.
std::string profile_problem(const Json::Value& document) {
  Checker check;
  for (const char* key :
       {"id", "image", "name", "cmd", "kibo_bind_share", "kibo_bind_interface", "restart_policy"}) {
    check.text(document, key, "");
  }
  for (const char* key :
       {"enabled", "exporting", "is_package", "is_kibo", "priviledged", "enable_publish_all_ports"}) {
    check.flag(document, key, "");
  }
  check.number(document, "cpu_priority", "");
  check.number64(document, "memory_limit", "");
  check.object(document, "shortcut");
  if (check.problem().empty() && document["shortcut"].isObject()) {
    const Json::Value& shortcut = document["shortcut"];
    for (const char* key : {"enable_shortcut", "enable_status_page", "enable_web_page"}) {
      check.flag(shortcut, key, "shortcut.");
    }
    check.text(shortcut, "web_page_url", "shortcut.");
  }
  check.records(document, "env_variables", [](Checker& c, const Json::Value& entry, const std::string& where) {
    c.text(entry, "key", where);
    c.text(entry, "value", where);
  });
  check.records(document, "links", [](Checker& c, const Json::Value& link, const std::string& where) {
    c.text(link, "link_container", where);
    c.text(link, "alias", where);
  });
  check.records(document, "port_bindings", [](Checker& c, const Json::Value& port, const std::string& where) {
    c.number(port, "container_port", where);
    c.number(port, "host_port", where);
    c.text(port, "type", where);
  });
  check.records(document, "volume_bindings", [](Checker& c, const Json::Value& volume, const std::string& where) {
    // A named volume, a kept host path, or a share path.
    if (volume.isMember("volume") || volume.isMember("host")) {
      c.text(volume, volume.isMember("volume") ? "volume" : "host", where);
      c.text(volume, "container", where);
    } else {
      c.text(volume, "host_volume_file", where);
      c.text(volume, "mount_point", where);
    }
    c.text(volume, "type", where);
  });
  check.networks(document);
  return check.problem();
}

// Reads and checks a profile file; reports the problem and returns kFailed
// when it is no usable profile.
int read_profile_file(const std::string& path, boost::shared_ptr<Profile>& profile) {
  std::string text;
  if (!read_file(path, text)) return kFailed;
  Json::Value document;
  std::string reason;
  if (!parse_json(text, document, reason)) return fail(path, "not JSON: " + one_line(reason));
  if (document.isObject()) {
    const std::string problem = profile_problem(document);
    if (!problem.empty()) return fail(path, "not a valid profile: " + problem);
  }
  try {
    profile = Profile::from_json(document);
  } catch (const std::exception& exception) {
    return fail(path, std::string("not a valid profile: ") + exception.what());
  }
  if (!profile) return fail(path, "not a profile: it needs \"id\", \"image\" and \"name\"");
  if (profile->name.empty() || profile->name.find('/') != std::string::npos) {
    return fail(path, "the profile needs a container name without \"/\"");
  }
  if (profile->image.empty()) return fail(path, "the profile names no image");
  return kOk;
}

// Why a volume of the profile cannot be bound, or empty, by the library's
// check of each binding. The library's create leaves a binding whose share
// it does not find out of the creation body and creates the container
// anyway; the tool refuses instead, before anything reaches the engine.
std::string volume_problem(const Profile& profile, bool host_paths) {
  for (const VolumeBinding& binding : profile.volume_bindings) {
    // A host path outside the shares is what adoption keeps of a container
    // made elsewhere; typed into a profile it would bind any folder of the
    // device past the share rules, so it takes an explicit yes.
    if (binding.kind == VolumeBinding::host && !host_paths) {
      return "volume binding of host path \"" + binding.host_volume_file +
             "\" is refused: a host path outside the shares is bound only with --host-paths";
    }
    Outcome checking;
    if (!Container::check_binding(binding, checking.record)) return checking.record.message;
  }
  return std::string();
}

// Why no profile can be stored now, or empty: the folder is missing or
// cannot be written.
std::string store_problem() {
  const std::string folder = Settings::get().profile_directory;
  struct stat status;
  if (stat(folder.c_str(), &status) != 0) return "the profile folder " + folder + ": " + std::strerror(errno);
  if (!S_ISDIR(status.st_mode)) return "the profile folder " + folder + " is not a folder";
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    return "cannot write to the profile folder " + folder + ": " + std::strerror(errno);
  }
  return std::string();
}

}  // namespace

int run_create(const Arguments& arguments) {
  boost::shared_ptr<Profile> profile;
  if (read_profile_file(arguments.operands[0], profile) != kOk) return kFailed;
  const std::string volume = volume_problem(*profile, arguments.has("--host-paths"));
  if (!volume.empty()) return fail(profile->name, volume);
  // A profile that cannot be stored would leave a container that nothing
  // describes: none is made.
  const std::string cannot_store = store_problem();
  if (!cannot_store.empty()) return fail(profile->name, "its profile cannot be saved: " + cannot_store);

  // The profile is stored only once the engine has made the container, so
  // that a refused creation leaves the store as it was.
  Outcome creating;
  boost::shared_ptr<Container> container = Container::create(*profile, creating.record);
  if (!container) {
    if (creating.failed() && creating.record.code == 599) {
      // The library's own refusal: its text says which member and why.
      return fail(profile->name, engine_message(creating.record.message));
    }
    if (creating.failed()) return report(profile->name, creating.record);
    return fail(profile->name, "the engine sent no record of the new container");
  }
  profile->id = container->id;
  if (!profile->save()) {
    const std::string why = store_problem();
    Outcome removing;
    Container::remove(container->id, removing.record);
    const std::string what = "its profile could not be saved (" +
                             (why.empty() ? std::string("see the system log") : why) + ")";
    if (removing.failed()) {
      return fail(profile->name, what + "; the container " + short_id(container->id) +
                                     " it was made for is left: remove it with vazctl rm");
    }
    return fail(profile->name, what + ", so the container was removed again");
  }
  std::cout << "created " << profile->name << " (" << short_id(container->id) << ")" << std::endl;
  return kOk;
}

}  // namespace vazctl
