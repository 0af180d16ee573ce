#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <json/value.h>

#include "common/json_text.h"
#include "common/log.h"
#include "mapping/create_body.h"
#include "mapping/share_paths.h"
#include "vazivedereziv/profile.h"

namespace vazivedereziv {
namespace detail {
namespace {

// Strict whole-text decimal: an optional sign and at least one digit, nothing
// else, within 32 bits.
bool parse_int32(const std::string& text, int32_t& out) {
  std::string::size_type digits = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) digits = 1;
  if (digits == text.size()) return false;
  for (std::string::size_type i = digits; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  errno = 0;
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return false;
  out = static_cast<int32_t>(value);
  return true;
}

// The engine's "HostPort": decimal text, or an integer from other writers;
// anything else gives 0.
int32_t host_port_of(const Json::Value& binding) {
  if (!binding.isObject()) return 0;
  const Json::Value& port = binding["HostPort"];
  int32_t value = 0;
  if (port.isString()) return parse_int32(port.asString(), value) ? value : 0;
  // isInt() also takes a whole real such as 8080.0; only true integers count.
  if ((port.type() == Json::intValue || port.type() == Json::uintValue) && port.isInt()) {
    return port.asInt();
  }
  return 0;
}

// Whether element is an object whose members named in keys all read as text,
// so that the record readers (which throw otherwise) can take it.
bool readable_record(const Json::Value& element, std::initializer_list<const char*> keys) {
  if (!element.isObject()) return false;
  for (const char* key : keys) {
    if (!element[key].isConvertibleTo(Json::stringValue)) return false;
  }
  return true;
}

// One binding of the engine's source (a volume's name, or an absolute host
// path), mounted at target with the engine's mode text. A host path under
// a share becomes a share binding, any other one a kept host path.
VolumeBinding binding_of(const std::string& source, const std::string& target, const std::string& mode) {
  VolumeBinding binding;
  binding.mount_point = target;
  binding.type = mode.empty() ? "rw" : mode;
  binding.host_volume_file = source;
  if (source.empty() || source[0] != '/') {
    binding.kind = VolumeBinding::volume;
    return binding;
  }
  const std::string virtual_path = virtual_path_of(source);
  if (virtual_path.empty()) {
    binding.kind = VolumeBinding::host;
  } else {
    binding.kind = VolumeBinding::share;
    binding.host_volume_file = virtual_path;
  }
  return binding;
}

// The bindings that the container was created with: "HostConfig"/"Binds"
// ("SOURCE:TARGET[:MODE]") and the bind and volume mounts of
// "HostConfig"/"Mounts". Volumes the image declares and the container got
// unnamed are not among them: a new container gets new ones.
std::vector<VolumeBinding> bindings_of(const Json::Value& host) {
  std::vector<VolumeBinding> bindings;
  for (const Json::Value& bind : member(host, "Binds")) {
    if (!bind.isString()) continue;
    std::vector<std::string> parts;
    const std::string text = bind.asString();
    boost::algorithm::split(parts, text, boost::algorithm::is_any_of(":"));
    if (parts.size() < 2 || parts.size() > 3 || parts[0].empty() || parts[1].empty()) {
      VAZ_LOG("Cannot analyze Binds %s", text.c_str());
      continue;
    }
    bindings.push_back(binding_of(parts[0], parts[1], parts.size() == 3 ? parts[2] : std::string()));
  }
  for (const Json::Value& mount : member(host, "Mounts")) {
    const std::string type = string_member(mount, "Type");
    const std::string source = string_member(mount, "Source");
    const std::string target = string_member(mount, "Target");
    if ((type != "bind" && type != "volume") || source.empty() || target.empty()) continue;
    // A bind mount's source is absolute, a volume mount's a name.
    if ((type == "bind") != (source[0] == '/')) continue;
    const Json::Value& read_only = member(mount, "ReadOnly");
    bindings.push_back(binding_of(source, target, read_only.isBool() && read_only.asBool() ? "ro" : "rw"));
  }
  return bindings;
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The networks of the container: the one of "HostConfig"/"NetworkMode"
// first, then the others of "NetworkSettings"/"Networks" in name order,
// each with the aliases given to it. None for a container on its engine's
// default network alone (Docker's "bridge", Podman's "podman"), and for one
// that shares another container's network ("container:ID"), which a
// profile cannot name.
std::vector<NetworkAttachment> networks_of(const Json::Value& document) {
  std::vector<NetworkAttachment> networks;
  const Json::Value& attached = member(member(document, "NetworkSettings"), "Networks");
  if (!attached.isObject() || attached.empty()) return networks;
  const std::string mode = string_member(member(document, "HostConfig"), "NetworkMode");
  if (starts_with(mode, "container:")) return networks;
  std::vector<std::string> names = attached.getMemberNames();
  const bool default_mode = mode.empty() || mode == "default" || mode == "bridge";
  if (default_mode && names.size() == 1 && (names[0] == "bridge" || names[0] == "podman")) return networks;

  // The mode names the first network by name, or by id when the container
  // was created with one.
  std::string first = names[0];
  for (const std::string& name : names) {
    const std::string id = string_member(attached[name], "NetworkID");
    const bool by_id = !id.empty() && !mode.empty() && starts_with(id, mode);
    if (name == mode || (mode == "default" && name == "bridge") || by_id) {
      first = name;
      break;
    }
  }
  names.erase(std::find(names.begin(), names.end(), first));
  names.insert(names.begin(), first);

  // The engine adds the container's short id (and, on some, its name) to
  // the aliases itself; those come back by themselves on a new container.
  const std::string short_id = string_member(document, "Id").substr(0, 12);
  std::string own_name = string_member(document, "Name");
  if (starts_with(own_name, "/")) own_name.erase(0, 1);
  for (const std::string& name : names) {
    NetworkAttachment network;
    network.name = name;
    for (const Json::Value& alias : member(attached[name], "Aliases")) {
      if (!alias.isString()) continue;
      const std::string text = alias.asString();
      if (text.empty() || text == short_id || text == own_name) continue;
      if (std::find(network.aliases.begin(), network.aliases.end(), text) == network.aliases.end()) {
        network.aliases.push_back(text);
      }
    }
    networks.push_back(network);
  }
  return networks;
}

// Whether "aliases" reads as a list of texts (absent counts).
bool readable_aliases(const Json::Value& aliases) {
  if (aliases.isNull()) return true;
  if (!aliases.isArray()) return false;
  for (const Json::Value& alias : aliases) {
    if (!alias.isConvertibleTo(Json::stringValue)) return false;
  }
  return true;
}

}  // namespace
}  // namespace detail
}  // namespace vazivedereziv

PortBinding PortBinding::from_container_json(const std::string& key, const Json::Value& value) {
  PortBinding binding;
  const std::string::size_type slash = key.find('/');
  const std::string port_text = key.substr(0, slash);
  if (!vazivedereziv::detail::parse_int32(port_text, binding.container_port)) {
    VAZ_LOG("failed to get container port");
  }
  // The engine gives a list of host bindings per key; one binding is kept.
  const Json::Value& first = value.isArray() ? (value.empty() ? Json::Value::nullSingleton() : value[0]) : value;
  binding.host_port = vazivedereziv::detail::host_port_of(first);
  const std::string protocol = slash == std::string::npos ? key : key.substr(slash + 1);
  binding.type = protocol == "udp" ? udp : tcp;
  return binding;
}

EnvironmentVariables EnvironmentVariables::from_container_json(const Json::Value& value) {
  EnvironmentVariables variables;
  if (!value.isArray()) return variables;
  for (const Json::Value& element : value) {
    if (!element.isString()) continue;
    const std::string text = element.asString();
    const std::string::size_type equals = text.find('=');
    if (equals == std::string::npos) continue;
    // insert keeps the first value of a name.
    variables.insert(value_type(text.substr(0, equals), text.substr(equals + 1)));
  }
  return variables;
}

boost::shared_ptr<Profile> Profile::from_container_json(const Json::Value& document) {
  using vazivedereziv::detail::member;
  boost::shared_ptr<Profile> profile(new Profile());
  profile->is_package = false;

  const Json::Value& config = member(document, "Config");
  if (config.isObject() && config.isMember("Env")) {
    profile->env_variables = EnvironmentVariables::from_container_json(config["Env"]);
  }

  const Json::Value& host = member(document, "HostConfig");
  if (host.isObject()) {
    const Json::Value& privileged = host["Privileged"];
    profile->priviledged = privileged.isBool() && privileged.asBool();
    const Json::Value& publish_all = host["PublishAllPorts"];
    profile->enable_publish_all_ports = publish_all.isBool() && publish_all.asBool();
    profile->restart_policy = vazivedereziv::detail::restart_policy_of(host["RestartPolicy"]);
    const Json::Value& published = host["PortBindings"];
    if (published.isObject()) {
      // getMemberNames() is sorted: "443/tcp" comes before "80/tcp".
      for (const std::string& key : published.getMemberNames()) {
        profile->port_bindings.push_back(PortBinding::from_container_json(key, published[key]));
        try {
          std::vector<std::string> parts;
          boost::algorithm::split(parts, key, boost::algorithm::is_any_of("/"));
          if (parts.size() != 2) VAZ_LOG("Cannot analyze PortBindings %s", key.c_str());
        } catch (const boost::bad_function_call&) {
          VAZ_LOG("bad_function_call");
        }
      }
    }
  }

  const Json::Value& cpu_priority = member(document, "cpu_priority");
  profile->cpu_priority = cpu_priority.isInt() ? cpu_priority.asInt() : 50;
  const Json::Value& memory_limit = member(document, "memory_limit");
  const bool integer = memory_limit.type() == Json::intValue || memory_limit.type() == Json::uintValue;
  profile->memory_limit = integer && memory_limit.isInt64() ? memory_limit.asInt64() : 0;
  const Json::Value& cmd = member(document, "cmd");
  profile->cmd = cmd.isString() ? cmd.asString() : std::string();

  // The record readers throw on what they cannot convert; such elements are
  // skipped so that adopting a container never fails on an odd document.
  // (A scalar has no elements; an object's elements are its member values.)
  for (const Json::Value& element : member(document, "links")) {
    if (vazivedereziv::detail::readable_record(element, {"link_container", "alias"})) {
      profile->links.push_back(Link::from_json(element));
    }
  }
  // The profile-file members, when the document carries them, stand for
  // what the engine reports.
  const Json::Value& volume_bindings = member(document, "volume_bindings");
  for (const Json::Value& element : volume_bindings) {
    const bool named = element.isObject() && (element.isMember("volume") || element.isMember("host"));
    const bool readable =
        named ? vazivedereziv::detail::readable_record(
                    element, {element.isMember("volume") ? "volume" : "host", "container", "type"})
              : vazivedereziv::detail::readable_record(element, {"host_volume_file", "mount_point", "type"});
    if (readable) profile->volume_bindings.push_back(VolumeBinding::from_json(element));
  }
  if (volume_bindings.isNull()) profile->volume_bindings = vazivedereziv::detail::bindings_of(host);

  const Json::Value& networks = member(document, "networks");
  for (const Json::Value& element : networks) {
    using vazivedereziv::detail::readable_aliases;
    if (element.isString() || (vazivedereziv::detail::readable_record(element, {"name"}) &&
                               readable_aliases(element["aliases"]))) {
      profile->networks.push_back(NetworkAttachment::from_json(element));
    }
  }
  if (networks.isNull()) profile->networks = vazivedereziv::detail::networks_of(document);
  return profile;
}
