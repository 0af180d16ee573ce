#include "mapping/create_body.h"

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
  if (memory_limit != 0) body["Memory"] = memory_limit;
  if (cpu_priority != 0) body["CpuShares"] = cpu_priority;
  body["Env"] = env_variables.to_json();

  Json::Value& host = body["HostConfig"] = Json::Value(Json::objectValue);
  host["Privileged"] = priviledged;
  host["PublishAllPorts"] = enable_publish_all_ports;
  // API 1.41 documents the limits here; Podman reads them only here.
  if (memory_limit != 0) host["Memory"] = memory_limit;
  if (cpu_priority != 0) host["CpuShares"] = cpu_priority;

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
    for (const VolumeBinding& binding : volume_bindings) {
      const std::string real_path = vazivedereziv::detail::_virtual_path_to_real_path(binding.host_volume_file);
      if (real_path.empty()) {
        VAZ_LOG("Fail to convert virtual path %s to real path. Ignore and continue",
                binding.host_volume_file.c_str());
        continue;
      }
      binds.append(real_path + ":" + binding.mount_point + ":" + binding.type);
    }
  }
  return body;
}

namespace vazivedereziv {
namespace detail {

std::string creation_refusal(const Profile& profile) {
  if (!profile.cmd.empty()) {
    const std::string failure = split_failure(profile.cmd);
    if (!failure.empty()) {
      return "cmd \"" + profile.cmd + "\" does not split into words " + failure;
    }
  }
  // The record keeps 32 bits; a negative limit is what a larger value
  // assigned to it becomes, and no engine takes one.
  if (profile.memory_limit < 0) {
    return "memory_limit " + std::to_string(profile.memory_limit) + " is negative";
  }
  if (profile.cpu_priority < 0) {
    return "cpu_priority " + std::to_string(profile.cpu_priority) + " is negative";
  }
  for (const VolumeBinding& binding : profile.volume_bindings) {
    const std::string escape = share_escape(binding.host_volume_file);
    if (!escape.empty()) {
      return "volume binding \"" + binding.host_volume_file + "\" is refused: " + escape;
    }
  }
  return std::string();
}

}  // namespace detail
}  // namespace vazivedereziv
