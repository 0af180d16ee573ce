#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <vazivedereziv/vazivedereziv.h>

#include "vazctl.h"

namespace vazctl {

namespace {

typedef void (*LifecycleCommand)(const std::string&, boost::optional<DockerError&>);

// Whether every operand can name a container; reports the first that
// cannot. Checked before any request: an empty name would address the
// engine's container collection instead of one container.
bool all_container_names(const std::string& word, const Arguments& arguments) {
  for (const std::string& name : arguments.operands) {
    if (!check_container_name(word, name)) return false;
  }
  return true;
}

// Runs one lifecycle command on every name, reporting each failure; stops at
// an engine that gives no reply, since every later name would fail alike.
int run_on_each(const std::string& word, const Arguments& arguments, LifecycleCommand command,
                const std::string& done) {
  if (!all_container_names(word, arguments)) return kUsage;
  int status = kOk;
  for (const std::string& name : arguments.operands) {
    Outcome outcome;
    command(name, outcome.record);
    if (!outcome.failed()) {
      std::cout << done << " " << name << std::endl;
    } else if (outcome.record.code == 304) {
      // The engine's answer to starting a running or stopping a stopped
      // container; the docker client takes it as success too.
      std::cout << name << ": already " << done << std::endl;
    } else if (report(name, outcome.record) == kUnreachable) {
      return kUnreachable;
    } else {
      status = kFailed;
    }
  }
  return status;
}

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

// Reads and checks a profile file; reports the problem and returns kFailed
// when it is no usable profile.
int read_profile_file(const std::string& path, boost::shared_ptr<Profile>& profile) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return fail(path, std::strerror(errno));
  std::ostringstream text;
  text << file.rdbuf();
  Json::Value document;
  std::string reason;
  if (!parse_json(text.str(), document, reason)) return fail(path, "not JSON: " + one_line(reason));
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

// The host paths of the profile's volumes whose share cannot be resolved.
// The library leaves such a volume out and creates the container anyway;
// the tool refuses instead, before anything reaches the engine.
std::vector<std::string> unresolved_volumes(const Profile& profile) {
  std::vector<std::string> paths;
  for (const VolumeBinding& binding : profile.volume_bindings) {
    Profile single;
    single.volume_bindings.push_back(binding);
    if (single.to_container_json()["HostConfig"]["Binds"].size() == 0) {
      paths.push_back(binding.host_volume_file);
    }
  }
  return paths;
}

// The library's rename leaves the profile under the old name; carry it over
// so that the renamed container keeps its settings. The new file is written
// before the old one goes, so a failure leaves at least one copy.
bool move_profile(const std::string& old_name, const std::string& new_name) {
  std::string from = Profile::id2name(old_name);  // the name was possibly an id
  if (from.empty() || from == new_name) return true;
  boost::shared_ptr<Profile> held = Profile::load(from, true);
  if (!held) return false;
  Profile moved = *held;
  moved.locked_file.reset();
  moved.name = new_name;
  if (!moved.save()) return false;
  held->remove();
  return true;
}

}  // namespace

int run_ps(const Arguments& arguments) {
  // Ids only: the library finds each id's name by inspecting it, and a
  // failed inspection there would leave an empty name.
  Outcome listing;
  std::vector<std::string> ids = Container::list(listing.record, true);
  if (listing.failed()) return report("containers", listing.record);

  int status = kOk;
  // Each row with its JSON object, to sort both by name.
  std::vector<std::pair<std::vector<std::string>, Json::Value>> entries;
  for (const std::string& id : ids) {
    Outcome inspecting;
    Json::Value document = Container::inspect(id, inspecting.record);
    if (document.isNull()) {
      if (inspecting.failed() && inspecting.record.code == 404) continue;  // removed meanwhile
      if (inspecting.failed() && inspecting.record.code == 0) return report(short_id(id), inspecting.record);
      // A container the engine cannot describe just now (one being
      // restarted can get a 500) keeps its row; the others still show.
      std::string problem = inspecting.failed() ? error_text(inspecting.record) : "the engine sent no record";
      fail(short_id(id), problem);
      status = kFailed;
      Json::Value object(Json::objectValue);
      object["id"] = id;
      object["error"] = problem;
      entries.push_back({{"-", short_id(id), "-", "unknown", "-"}, object});
      continue;
    }
    Container container(document);
    // The record's image is the image id; the name it was created from
    // is what a reader recognises.
    const Json::Value& config_image = document["Config"]["Image"];
    std::string image = config_image.isString() ? config_image.asString() : short_id(container.image);
    bool has_profile = Profile::is_name(container.name);

    Json::Value object(Json::objectValue);
    object["name"] = container.name;
    object["id"] = container.id;
    object["image"] = image;
    object["state"] = container.status_string();
    object["profile"] = has_profile;
    object["created"] = json_time(container.created);
    entries.push_back({{container.name, short_id(container.id), image, container.status_string(),
                        has_profile ? "yes" : "no"},
                       object});
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& one, const auto& other) { return one.first < other.first; });
  Json::Value objects(Json::arrayValue);
  std::vector<std::vector<std::string>> rows;
  for (const auto& entry : entries) {
    rows.push_back(entry.first);
    objects.append(entry.second);
  }
  if (arguments.has("--json")) {
    print_json(objects);
  } else {
    print_table({"NAME", "ID", "IMAGE", "STATE", "PROFILE"}, rows);
  }
  return status;
}

int run_create(const Arguments& arguments) {
  boost::shared_ptr<Profile> profile;
  if (read_profile_file(arguments.operands[0], profile) != kOk) return kFailed;
  std::vector<std::string> unresolved = unresolved_volumes(*profile);
  if (!unresolved.empty()) {
    return fail(profile->name, "volume " + unresolved.front() + ": its share was not found");
  }
  // The profile is stored only once the engine has made the container, so
  // that a refused creation leaves the store as it was.
  Outcome creating;
  boost::shared_ptr<Container> container = Container::create(*profile, creating.record);
  if (!container) {
    if (creating.failed()) return report(profile->name, creating.record);
    return fail(profile->name, "the engine sent no record of the new container");
  }
  profile->id = container->id;
  if (!profile->save()) {
    return fail(profile->name, "created as " + short_id(container->id) + ", but its profile was not saved");
  }
  std::cout << "created " << profile->name << " (" << short_id(container->id) << ")" << std::endl;
  return kOk;
}

int run_start(const Arguments& arguments) {
  return run_on_each("start", arguments, Container::start, "started");
}

int run_stop(const Arguments& arguments) {
  return run_on_each("stop", arguments, Container::stop, "stopped");
}

int run_restart(const Arguments& arguments) {
  return run_on_each("restart", arguments, Container::restart, "restarted");
}

int run_kill(const Arguments& arguments) {
  return run_on_each("kill", arguments, Container::kill, "killed");
}

int run_rm(const Arguments& arguments) { return run_on_each("rm", arguments, Container::remove, "removed"); }

int run_rename(const Arguments& arguments) {
  const std::string& name = arguments.operands[0];
  const std::string& new_name = arguments.operands[1];
  if (!all_container_names("rename", arguments)) return kUsage;
  Outcome renaming;
  Container::rename(name, new_name, renaming.record);
  if (renaming.failed()) return report(name, renaming.record);
  if (!move_profile(name, new_name)) {
    return fail(name, "renamed to " + new_name + ", but its profile stayed under the old name");
  }
  std::cout << "renamed " << name << " to " << new_name << std::endl;
  return kOk;
}

int run_inspect(const Arguments& arguments) {
  const std::string& name = arguments.operands[0];
  if (!check_container_name("inspect", name)) return kUsage;
  Outcome inspecting;
  if (arguments.has("--engine")) {
    Json::Value document = Container::inspect(name, inspecting.record);
    if (document.isNull()) {
      return inspecting.failed() ? report(name, inspecting.record) : fail(name, "the engine sent no record");
    }
    print_json(document);
    return kOk;
  }
  boost::shared_ptr<Container> container = Container::load(name, inspecting.record);
  if (!container) {
    if (inspecting.failed()) return report(name, inspecting.record);
    return fail(name, "the engine's record could not be read (see the system log)");
  }
  // An unset time (a container never started has no start time) has no
  // engine text: null rather than the date library's word for it.
  Json::Value record = container->to_json();
  record["Created"] = json_time(container->created);
  record["State"]["StartedAt"] = json_time(container->started_at);
  record["State"]["FinishedAt"] = json_time(container->finished_at);
  print_json(record);
  return kOk;
}

}  // namespace vazctl
