/*
 * Supplies one fixed set of sample data in two forms, a Profile filled through the library's types
 * and a JSON object filled by hand, plus repeatable ids. Both builders loop over the same constant
 * tables, so an edit there reaches both. The limits, the link and the shortcut are written out in
 * each builder and must be changed in both places. Nothing here keeps state between calls.
 */
#include "sample_profile.h"

#include <cstdio>

namespace vazbench {

namespace {

struct Port {
  int container_port;
  int host_port;
  PortBinding::Type type;
};

const Port kPorts[] = {{80, 8080, PortBinding::tcp},
                       {443, 8443, PortBinding::tcp},
                       {53, 5353, PortBinding::udp}};
// Columns: host path, mount point, access mode; both builders pick them by index.
const char* const kVolumes[][3] = {{"/docker/vazb/config", "/config", "rw"},
                                   {"/docker/vazb/data", "/data", "ro"},
                                   {"/media/library", "/library", "ro"}};
// Keys must stay distinct: sample_profile assigns by key, so a repeat would overwrite, while
// sample_profile_file appends and would keep both.
const char* const kEnvironment[][2] = {
    {"APP_CONFIG", "/config"},  {"APP_DATA", "/data"}, {"APP_LISTEN", "0.0.0.0:80"},
    {"APP_MODE", "production"}, {"LANG", "C.UTF-8"},   {"PGID", "100"},
    {"PUID", "1026"},           {"TZ", "Europe/Berlin"}};
const char kImage[] = "registry.example.com/team/app:1.0";
const char kCommand[] = "/usr/bin/app --config /config/app.yaml --listen 0.0.0.0:80 'with spaces'";
const char kWebPage[] = "http://nas.local:8080/";

}  // namespace

Profile sample_profile(const std::string& name, const std::string& id) {
  Profile profile;
  profile.name = name;
  profile.id = id;
  profile.image = kImage;
  profile.cmd = kCommand;
  profile.enabled = true;
  // 512 x 1024 x 1024, repeated as a literal in sample_profile_file.
  profile.memory_limit = 536870912;
  profile.cpu_priority = 50;
  ShortCut shortcut;
  shortcut.web_page_url = std::string(kWebPage);
  profile.shortcut = shortcut;
  for (const Port& port : kPorts) {
    PortBinding binding;
    binding.container_port = port.container_port;
    binding.host_port = port.host_port;
    binding.type = port.type;
    profile.port_bindings.push_back(binding);
  }
  for (const auto& volume : kVolumes) {
    VolumeBinding binding;
    binding.host_volume_file = volume[0];
    binding.mount_point = volume[1];
    binding.type = volume[2];
    profile.volume_bindings.push_back(binding);
  }
  for (const auto& variable : kEnvironment) profile.env_variables[variable[0]] = variable[1];
  Link link;
  link.link_container = "vazb-db";
  link.alias = "db";
  profile.links.push_back(link);
  return profile;
}

Json::Value sample_profile_file(const std::string& name, const std::string& id) {
  Json::Value file(Json::objectValue);
  file["cmd"] = kCommand;
  file["cpu_priority"] = 50;
  // sample_profile does not set this member or the other false and empty ones here; there they
  // keep what a new Profile holds.
  file["enable_publish_all_ports"] = false;
  file["enabled"] = true;
  file["exporting"] = false;
  file["id"] = id;
  file["image"] = kImage;
  file["is_kibo"] = false;
  file["is_package"] = false;
  file["kibo_bind_interface"] = "";
  file["kibo_bind_share"] = "";
  file["memory_limit"] = 536870912;
  file["name"] = name;
  file["priviledged"] = false;
  // A reference into file, so the assignments below land in the document itself; the first one
  // turns the new null member into an object.
  Json::Value& shortcut = file["shortcut"];
  shortcut["enable_shortcut"] = true;
  shortcut["enable_status_page"] = false;
  shortcut["enable_web_page"] = true;
  shortcut["web_page_url"] = kWebPage;
  for (const auto& variable : kEnvironment) {
    Json::Value entry;
    entry["key"] = variable[0];
    entry["value"] = variable[1];
    file["env_variables"].append(entry);
  }
  Json::Value link;
  link["alias"] = "db";
  link["link_container"] = "vazb-db";
  file["links"].append(link);
  for (const Port& port : kPorts) {
    Json::Value binding;
    binding["container_port"] = port.container_port;
    binding["host_port"] = port.host_port;
    // Any type but udp is written as "tcp", so a further type in kPorts would need its own case
    // here.
    binding["type"] = port.type == PortBinding::udp ? "udp" : "tcp";
    file["port_bindings"].append(binding);
  }
  for (const auto& volume : kVolumes) {
    Json::Value binding;
    binding["host_volume_file"] = volume[0];
    binding["mount_point"] = volume[1];
    binding["type"] = volume[2];
    file["volume_bindings"].append(binding);
  }
  return file;
}

std::string sample_id(unsigned long n) {
  // Four rounds of a 64-bit mix give 64 digits that differ for every n.
  std::string id;
  // Unsigned arithmetic wraps at 64 bits. Without the added constant, n = 0 would start at zero,
  // which the mix leaves at zero, giving 64 zeros.
  unsigned long long x = n * 0x9e3779b97f4a7c15ull + 0x632be59bd9b4e019ull;
  for (int round = 0; round < 4; ++round) {
    // Each step can be undone, so different n already differ in the first 16 digits; x carries
    // over into the next round.
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    x ^= x >> 31;
    // 16 digits and the terminating null; zero padding keeps the id at 4 x 16 = 64 digits even
    // when x is small.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", x);
    id += digits;
  }
  return id;
}

}  // namespace vazbench
