#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include <vazivedereziv/vazivedereziv.h>

#include "vazctl.h"

namespace vazctl {

namespace {

// The stored profiles' names, sorted, each once.
std::vector<std::string> profile_names() {
  std::vector<std::string> names = Profile::list(false);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace

int run_profile_ls(const Arguments& arguments) {
  // The profiles are on local disk; only the state column needs the engine.
  bool engine = engine_answers();
  if (!engine) {
    std::cerr << "vazctl: cannot reach the Docker Engine at " << kEngineSocket
              << "; container states are unknown" << std::endl;
  }
  Json::Value objects(Json::arrayValue);
  std::vector<std::vector<std::string>> rows;
  for (const std::string& name : profile_names()) {
    boost::shared_ptr<Profile> profile = Profile::load(name, false);
    if (!profile) {
      rows.push_back({name, "-", "-", "unreadable"});
      continue;
    }
    std::string state = engine ? profile->status_string() : "unknown";
    Json::Value object(Json::objectValue);
    object["name"] = profile->name;
    object["image"] = profile->image;
    object["id"] = profile->id;
    object["state"] = state;
    objects.append(object);
    rows.push_back({profile->name, profile->image, profile->id.empty() ? "-" : short_id(profile->id), state});
  }
  if (arguments.has("--json")) {
    print_json(objects);
  } else {
    print_table({"NAME", "IMAGE", "CONTAINER", "STATE"}, rows);
  }
  return kOk;
}

int run_profile_show(const Arguments& arguments) {
  const std::string& name = arguments.operands[0];
  if (!Profile::is_name(name)) return fail(name, "no such profile");
  boost::shared_ptr<Profile> profile = Profile::load(name, false);
  if (!profile) return fail(name, "the profile file is not a valid profile, or stayed locked");
  print_json(profile->to_json());
  return kOk;
}

int run_profile_rm(const Arguments& arguments) {
  const std::string& name = arguments.operands[0];
  // Checked first, so that a missing profile is told apart from an unreadable one.
  if (!Profile::is_name(name)) return fail(name, "no such profile");
  boost::shared_ptr<Profile> profile = Profile::load(name, true);
  if (!profile) return fail(name, "the profile file is not a valid profile, or stayed locked; left in place");
  profile->remove();
  std::cout << "removed profile " << name << std::endl;
  return kOk;
}

}  // namespace vazctl
