#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <vazivedereziv/vazivedereziv.h>

#include "vazctl.h"

namespace vazctl {

namespace {

typedef void (*LifecycleCommand)(const std::string&, boost::optional<DockerError&>);

// Runs one lifecycle command on every name, reporting each failure; stops at
// an engine that cannot be reached, since every later name would fail alike.
int run_on_each(const Arguments& arguments, LifecycleCommand command, const std::string& done) {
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
  Outcome listing;
  std::vector<std::string> names = Container::list(listing.record);
  if (listing.failed()) return report("containers", listing.record);

  Json::Value objects(Json::arrayValue);
  std::vector<std::vector<std::string>> rows;
  for (const std::string& name : names) {
    Outcome inspecting;
    Json::Value document = Container::inspect(name, inspecting.record);
    if (document.isNull()) {
      if (inspecting.failed() && inspecting.record.code == 404) continue;  // removed meanwhile
      if (inspecting.failed()) return report(name, inspecting.record);
      return fail(name, "the engine sent no record");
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
    object["created"] = time_to_go(container.created);
    objects.append(object);
    rows.push_back({container.name, short_id(container.id), image, container.status_string(),
                    has_profile ? "yes" : "no"});
  }
  if (arguments.has("--json")) {
    print_json(objects);
  } else {
    print_table({"NAME", "ID", "IMAGE", "STATE", "PROFILE"}, rows);
  }
  return kOk;
}

int run_start(const Arguments& arguments) { return run_on_each(arguments, Container::start, "started"); }

int run_stop(const Arguments& arguments) { return run_on_each(arguments, Container::stop, "stopped"); }

int run_restart(const Arguments& arguments) {
  return run_on_each(arguments, Container::restart, "restarted");
}

int run_kill(const Arguments& arguments) { return run_on_each(arguments, Container::kill, "killed"); }

int run_rm(const Arguments& arguments) { return run_on_each(arguments, Container::remove, "removed"); }

int run_rename(const Arguments& arguments) {
  const std::string& name = arguments.operands[0];
  const std::string& new_name = arguments.operands[1];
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
  print_json(container->to_json());
  return kOk;
}

}  // namespace vazctl
