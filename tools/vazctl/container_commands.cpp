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
  return for_each_operand(arguments.operands, [&](const std::string& name) {
    Outcome outcome;
    command(name, outcome.record);
    if (!outcome.failed()) {
      std::cout << done << " " << name << std::endl;
      return kOk;
    }
    if (outcome.record.code == 304) {
      // The engine's answer to starting a running or stopping a stopped
      // container; the docker client takes it as success too.
      std::cout << name << ": already " << done << std::endl;
      return kOk;
    }
    return report(name, outcome.record);
  });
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
  // Ids only: each row is read from the container's inspection, which the
  // list does not hold (the health and the creation time to the
  // microsecond), and that gives the name as well.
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
    // The health status after the state, as the docker command shows it.
    const std::string state =
        container.health.empty() ? container.status_string() : container.status_string() + " (" + container.health + ")";
    if (!container.health.empty()) object["health"] = container.health;
    entries.push_back({{container.name, short_id(container.id), image, state,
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

// The library's remove is forced; unforced, the tool asks first and
// refuses a container that runs, in the engine's own words for an unforced
// removal. One that starts between the question and the removal is
// removed all the same.
void remove_stopped(const std::string& name, boost::optional<DockerError&> error) {
  Outcome inspecting;
  const boost::shared_ptr<Container> container = Container::load(name, inspecting.record);
  if (!container) {
    if (error) *error = inspecting.record;
    return;
  }
  if (container->paused || container->running || container->restarting) {
    if (error) {
      error->code = 409;
      error->message = container->paused
                           ? "You cannot remove a paused container " + container->id +
                                 ". Unpause and then stop the container before attempting removal or force remove"
                           : "You cannot remove a running container " + container->id +
                                 ". Stop the container before attempting removal or force remove";
    }
    return;
  }
  Container::remove(name, error);
}

int run_rm(const Arguments& arguments) {
  return run_on_each("rm", arguments, arguments.has("--force") ? Container::remove : remove_stopped, "removed");
}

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
