#include <dirent.h>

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

std::string profile_path(const std::string& name) { return Settings::get().profile_directory + name + ".config"; }

// The profile files of the directory that the store leaves out of its
// listing because they are no valid profile of their name.
std::vector<std::string> unlisted_files(const std::vector<std::string>& names) {
  const std::string suffix = ".config";
  std::vector<std::string> files;
  const std::string folder = Settings::get().profile_directory;
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) return files;
  while (const dirent* entry = readdir(directory)) {
    const std::string file = entry->d_name;
    const bool profile_file =
        file.size() > suffix.size() && file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (!profile_file) continue;
    const std::string name = file.substr(0, file.size() - suffix.size());
    if (!std::binary_search(names.begin(), names.end(), name)) files.push_back(folder + file);
  }
  closedir(directory);
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int run_profile_ls(const Arguments& arguments) {
  // The profiles are on local disk; only the state column needs the engine.
  std::string why;
  bool engine = engine_answers(why);
  if (!engine) std::cerr << "vazctl: " << why << "; container states are unknown" << std::endl;
  const std::vector<std::string> names = profile_names();
  for (const std::string& file : unlisted_files(names)) {
    std::cerr << "vazctl: " << file << ": not a valid profile; left out" << std::endl;
  }
  Json::Value objects(Json::arrayValue);
  std::vector<std::vector<std::string>> rows;
  for (const std::string& name : names) {
    boost::shared_ptr<Profile> profile = Profile::load(name, false);
    if (!profile) {
      std::cerr << "vazctl: " << profile_path(name) << ": not a valid profile, or stayed locked" << std::endl;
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
  if (!profile) return fail(name, profile_path(name) + " is not a valid profile, or stayed locked");
  // The file leaves out a policy of "no"; shown all the same, so that a
  // reader sees that the container is not restarted.
  Json::Value shown = profile->to_json();
  shown["restart_policy"] = profile->restart_policy;
  print_json(shown);
  return kOk;
}

int run_profile_rm(const Arguments& arguments) {
  const std::string& name = arguments.operands[0];
  // Checked first, so that a missing profile is told apart from an unreadable one.
  if (!Profile::is_name(name)) return fail(name, "no such profile");
  boost::shared_ptr<Profile> profile = Profile::load(name, true);
  if (!profile) {
    return fail(name, profile_path(name) +
                          " is not a valid profile, or stayed locked; left in place (delete the file by hand "
                          "if it is not needed)");
  }
  profile->remove();
  std::cout << "removed profile " << name << std::endl;
  return kOk;
}

}  // namespace vazctl
