#include "mapping/create_body.h"

#include <climits>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <boost/optional.hpp>
#include <json/value.h>

#include "common/log.h"
#include "mapping/share_paths.h"
#include "mapping/split_command.h"
#include "vazivedereziv/profile.h"
#include "vazivedereziv/split_command.h"

Json::Value EnvironmentVariables::to_json() const {
  Json::Value entries(Json::arrayValue);
  for (const value_type& entry : values_) entries.append(entry.first + "=" + entry.second);
  return entries;
}

std::string PortBinding::to_container_json_key() const {
  const char* protocol = type == tcp ? "tcp" : type == udp ? "udp" : "";
  return std::to_string(container_port) + "/" + protocol;
}

Json::Value Profile::to_container_json() const {
  return vazivedereziv::detail::creation_body(*this, vazivedereziv::detail::resolve_bindings(*this));
}

namespace vazivedereziv {
namespace detail {

std::vector<BoundPath> resolve_bindings(const Profile& profile) {
  std::vector<BoundPath> bound;
  for (const VolumeBinding& binding : profile.volume_bindings) {
    // A volume's name or a kept host path names no share.
    bound.push_back(binding.kind == VolumeBinding::share ? resolve_bound_path(binding.host_volume_file) : BoundPath());
  }
  return bound;
}

Json::Value creation_body(const Profile& profile, const std::vector<BoundPath>& bound) {
  const std::string& cmd = profile.cmd;
  const std::string& image = profile.image;
  const std::string& name = profile.name;
  const int64_t memory_limit = profile.memory_limit;
  const int32_t cpu_priority = profile.cpu_priority;
  const std::vector<PortBinding>& port_bindings = profile.port_bindings;
  const std::vector<Link>& links = profile.links;
  const std::vector<VolumeBinding>& volume_bindings = profile.volume_bindings;
  Json::Value body(Json::objectValue);

  if (!cmd.empty()) {
    const boost::optional<std::vector<std::string>> words = split_command(cmd);
    if (words) {
      Json::Value& command = body["Cmd"] = Json::Value(Json::arrayValue);
      for (const std::string& word : *words) command.append(word);
    }
  }
  body["Image"] = image;
  if (!name.empty()) {
    body["Name"] = name;
    body["Hostname"] = name;
  }
  // At the top level the engine still takes these host settings (its
  // wrapper embeds the old host config) and reports them in HostConfig.
  if (memory_limit != 0) body["Memory"] = Json::Int64(memory_limit);
  if (cpu_priority != 0) body["CpuShares"] = cpu_priority;
  body["Env"] = profile.env_variables.to_json();
  if (profile.entrypoint) {
    Json::Value& words = body["Entrypoint"] = Json::Value(Json::arrayValue);
    for (const std::string& word : *profile.entrypoint) words.append(word);
  }
  if (!profile.labels.empty()) {
    Json::Value& entries = body["Labels"] = Json::Value(Json::objectValue);
    for (const auto& label : profile.labels) entries[label.first] = label.second;
  }
  if (profile.healthcheck) body["Healthcheck"] = profile.healthcheck->to_container_json();
  if (!profile.user.empty()) body["User"] = profile.user;
  if (!profile.working_dir.empty()) body["WorkingDir"] = profile.working_dir;

  Json::Value& host = body["HostConfig"] = Json::Value(Json::objectValue);
  host["Privileged"] = profile.priviledged;
  host["PublishAllPorts"] = profile.enable_publish_all_ports;
  // API 1.41 documents the limits here; Podman reads them only here.
  if (memory_limit != 0) host["Memory"] = Json::Int64(memory_limit);
  if (cpu_priority != 0) host["CpuShares"] = cpu_priority;
  if (profile.restart_policy != Profile::kNoRestart) {
    host["RestartPolicy"] = restart_policy_json(profile.restart_policy);
  }

  if (!port_bindings.empty()) {
    Json::Value& exposed = body["ExposedPorts"] = Json::Value(Json::objectValue);
    Json::Value& published = host["PortBindings"] = Json::Value(Json::objectValue);
    for (const PortBinding& binding : port_bindings) {
      const std::string key = binding.to_container_json_key();
      // The engine decodes an exposed port into an empty struct and the host
      // port into a string: an array or a number here fails the creation.
      exposed[key] = Json::Value(Json::objectValue);
      Json::Value host_binding(Json::objectValue);
      host_binding["HostIp"] = "0.0.0.0";
      host_binding["HostPort"] = std::to_string(binding.host_port);
      Json::Value& list = published[key];
      if (!list.isArray()) list = Json::Value(Json::arrayValue);
      list.append(host_binding);
    }
  }

  if (!links.empty()) {
    Json::Value& entries = host["Links"] = Json::Value(Json::arrayValue);
    for (const Link& link : links) entries.append(link.link_container + ":" + link.alias);
  }

  if (!volume_bindings.empty()) {
    // Stays null when no binding resolves; the engine takes null as none.
    Json::Value& binds = host["Binds"];
    for (std::size_t index = 0; index < volume_bindings.size(); ++index) {
      const VolumeBinding& binding = volume_bindings[index];
      if (binding.kind != VolumeBinding::share) {
        // A volume's name or a kept host path, as it stands; the engine
        // takes the mode as optional.
        const std::string mode = binding.type.empty() ? std::string() : ":" + binding.type;
        binds.append(binding.host_volume_file + ":" + binding.mount_point + mode);
        continue;
      }
      const std::string real_path = logged_host_path(binding.host_volume_file, bound.at(index));
      if (real_path.empty()) {
        VAZ_LOG("Fail to convert virtual path %s to real path. Ignore and continue",
                binding.host_volume_file.c_str());
        continue;
      }
      binds.append(real_path + ":" + binding.mount_point + ":" + binding.type);
    }
  }

  if (!profile.networks.empty()) {
    // The engine attaches a new container to one network only; the others
    // are connected after the creation (Container::create).
    const NetworkAttachment& first = profile.networks.front();
    host["NetworkMode"] = first.name;
    Json::Value& endpoint = body["NetworkingConfig"]["EndpointsConfig"][first.name] = Json::Value(Json::objectValue);
    if (!first.aliases.empty()) {
      Json::Value& aliases = endpoint["Aliases"] = Json::Value(Json::arrayValue);
      for (const std::string& alias : first.aliases) aliases.append(alias);
    }
  }
  return body;
}

std::string binding_refusal(const VolumeBinding& binding, const BoundPath& bound) {
  if (bound.refusal.empty()) return std::string();
  return "volume binding \"" + binding.host_volume_file + "\" is refused: " + bound.refusal;
}

Json::Value restart_policy_json(const std::string& policy) {
  Json::Value value(Json::objectValue);
  const std::string::size_type colon = policy.find(':');
  value["Name"] = policy.substr(0, colon);
  // The count of a policy that names none stays 0: no limit. (A count
  // that does not convert, which creation refuses, gives 0 too.)
  const long count = colon == std::string::npos ? 0 : std::strtol(policy.c_str() + colon + 1, nullptr, 10);
  value["MaximumRetryCount"] = count > 0 && count <= INT32_MAX ? static_cast<int>(count) : 0;
  return value;
}

std::string restart_policy_of(const Json::Value& engine_policy) {
  if (!engine_policy.isObject() || !engine_policy["Name"].isString()) return Profile::kNoRestart;
  const std::string name = engine_policy["Name"].asString();
  // Docker reports a container created without a policy as "no", Podman as
  // "", and both mean the same.
  if (name.empty()) return Profile::kNoRestart;
  const Json::Value& count = engine_policy["MaximumRetryCount"];
  if (name == "on-failure" && count.isInt() && count.asInt() > 0) {
    return name + ":" + std::to_string(count.asInt());
  }
  return name;
}

namespace {

// Whether text is a name the engines give volumes: a letter or digit, then
// letters, digits, "_", "." or "-". Anything else would be read as a host
// path ("/x", "x/y") or cut the bind short (":").
bool volume_name(const std::string& text) {
  const auto letter_or_digit = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (text.size() < 2 || !letter_or_digit(text[0])) return false;
  for (const char c : text) {
    if (!letter_or_digit(c) && c != '_' && c != '.' && c != '-') return false;
  }
  return true;
}

// Whether path is absolute, without ":" (which would end the bind's field)
// and without ".." components (which the engine follows).
bool plain_absolute_path(const std::string& path) {
  if (path.empty() || path[0] != '/' || path.find(':') != std::string::npos) return false;
  return ("/" + path + "/").find("/../") == std::string::npos;
}

// Why the networks cannot be attached as listed, or empty: a network
// without a name, one listed twice, or an empty alias.
std::string network_problem(const std::vector<NetworkAttachment>& networks) {
  std::set<std::string> seen;
  for (const NetworkAttachment& network : networks) {
    if (network.name.empty()) return "a network of \"networks\" has no name";
    if (!seen.insert(network.name).second) return "network \"" + network.name + "\" is listed twice";
    for (const std::string& alias : network.aliases) {
      if (alias.empty()) return "network \"" + network.name + "\" has an empty alias";
    }
  }
  return std::string();
}

}  // namespace

std::string mount_refusal(const VolumeBinding& binding) {
  const std::string& source = binding.host_volume_file;
  if (binding.kind != VolumeBinding::volume && binding.kind != VolumeBinding::host) {
    return "volume binding \"" + source + "\" is of an unknown kind";
  }
  if (binding.kind == VolumeBinding::volume && !volume_name(source)) {
    return "volume binding of volume \"" + source +
           "\" is refused: a volume name is a letter or digit followed by letters, digits, \"_\", \".\" or \"-\"";
  }
  if (binding.kind == VolumeBinding::host && !plain_absolute_path(source)) {
    return "volume binding of host path \"" + source +
           "\" is refused: it must be absolute, without \":\" or \"..\"";
  }
  if (!plain_absolute_path(binding.mount_point)) {
    return "volume binding \"" + source + "\" is refused: its container path \"" + binding.mount_point +
           "\" must be absolute, without \":\" or \"..\"";
  }
  if (binding.type.find(':') != std::string::npos) {
    return "volume binding \"" + source + "\" is refused: its type \"" + binding.type + "\" holds \":\"";
  }
  return std::string();
}

std::string creation_refusal(const Profile& profile, const std::vector<BoundPath>& bound) {
  if (!profile.cmd.empty()) {
    const std::string failure = split_failure(profile.cmd);
    if (!failure.empty()) {
      return "cmd \"" + profile.cmd + "\" does not split into words " + failure;
    }
  }
  // No engine takes a negative limit.
  if (profile.memory_limit < 0) {
    return "memory_limit " + std::to_string(profile.memory_limit) + " is negative";
  }
  // The engine takes shares outside its range at creation and only fails
  // the start.
  const std::string shares = Profile::cpu_shares_problem(profile.cpu_priority);
  if (!shares.empty()) return "cpu_priority " + shares;
  const std::string policy = Profile::restart_policy_problem(profile.restart_policy);
  if (!policy.empty()) return "restart_policy " + policy;
  for (std::size_t index = 0; index < profile.volume_bindings.size(); ++index) {
    const VolumeBinding& binding = profile.volume_bindings[index];
    const std::string refusal =
        binding.kind == VolumeBinding::share ? binding_refusal(binding, bound.at(index)) : mount_refusal(binding);
    if (!refusal.empty()) return refusal;
  }
  return network_problem(profile.networks);
}

}  // namespace detail
}  // namespace vazivedereziv
