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
  for (const Json::Value& element : member(document, "volume_bindings")) {
    if (vazivedereziv::detail::readable_record(element, {"host_volume_file", "mount_point", "type"})) {
      profile->volume_bindings.push_back(VolumeBinding::from_json(element));
    }
  }
  return profile;
}
