#include "containers/upgrade_body.h"

#include <set>
#include <string>

#include "common/json_text.h"

namespace vazivedereziv {
namespace detail {
namespace {

// Settings of "Config" that an image gives a container unless the
// container names its own.
const char* const kImageSettings[] = {"Cmd",        "Entrypoint",   "WorkingDir", "User",
                                      "StopSignal", "Healthcheck",  "ExposedPorts", "Volumes",
                                      "OnBuild",    "ArgsEscaped"};

// Endpoint settings the engine fills in itself: left out, so that the new
// container gets its own.
const char* const kEndpointState[] = {"EndpointID", "Gateway",    "IPAddress",  "IPPrefixLen", "IPv6Gateway",
                                      "GlobalIPv6Address", "GlobalIPv6PrefixLen", "MacAddress", "NetworkID",
                                      "DNSNames"};

// The entries of list that are not among the image's.
Json::Value without_entries(const Json::Value& list, const Json::Value& image_list) {
  std::set<std::string> given;
  for (const Json::Value& entry : image_list) {
    if (entry.isString()) given.insert(entry.asString());
  }
  Json::Value kept(Json::arrayValue);
  for (const Json::Value& entry : list) {
    if (!entry.isString() || given.count(entry.asString()) == 0) kept.append(entry);
  }
  return kept;
}

// The destination of a bind entry "SOURCE:DESTINATION[:MODE]".
std::string bind_destination(const std::string& bind) {
  const std::string::size_type first = bind.find(':');
  if (first == std::string::npos) return bind;
  const std::string::size_type second = bind.find(':', first + 1);
  return bind.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

// The container's own settings of config: those equal to the old image's
// are left out.
Json::Value own_config(const Json::Value& config, const Json::Value& image_config, const std::string& short_id) {
  Json::Value own = config.isObject() ? config : Json::Value(Json::objectValue);
  for (const char* key : kImageSettings) {
    if (own.isMember(key) && own[key] == member(image_config, key)) own.removeMember(key);
  }
  // (Tested by member(): an operator[] would add the member.)
  if (member(own, "Env").isArray()) own["Env"] = without_entries(own["Env"], member(image_config, "Env"));
  if (member(own, "Labels").isObject()) {
    const Json::Value& image_labels = member(image_config, "Labels");
    for (const std::string& key : own["Labels"].getMemberNames()) {
      if (image_labels.isObject() && image_labels.isMember(key) && image_labels[key] == own["Labels"][key]) {
        own["Labels"].removeMember(key);
      }
    }
  }
  if (!short_id.empty() && string_member(own, "Hostname") == short_id) {
    own.removeMember("Hostname");
    // Podman also puts it in the environment.
    if (member(own, "Env").isArray()) {
      Json::Value hostname(Json::arrayValue);
      hostname.append("HOSTNAME=" + short_id);
      own["Env"] = without_entries(own["Env"], hostname);
    }
  }
  // The engine sets it where its networking is off; sent, it would keep
  // the new container off the networks the old one was on.
  own.removeMember("NetworkDisabled");
  return own;
}

// The host settings, with every anonymous volume of the container bound by
// its name where it was mounted.
Json::Value host_config(const Json::Value& container) {
  Json::Value host = member(container, "HostConfig");
  if (!host.isObject()) host = Json::Value(Json::objectValue);
  // Podman reports limits by their kernel names ("RLIMIT_NOFILE") but
  // takes them only by the short ones ("nofile"), as Docker does both ways.
  if (member(host, "Ulimits").isArray()) {
    for (Json::Value& limit : host["Ulimits"]) {
      const std::string name = string_member(limit, "Name");
      if (name.compare(0, 7, "RLIMIT_") != 0) continue;
      std::string short_name = name.substr(7);
      for (char& c : short_name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      limit["Name"] = short_name;
    }
  }
  std::set<std::string> mounted;
  for (const Json::Value& bind : member(host, "Binds")) {
    if (bind.isString()) mounted.insert(bind_destination(bind.asString()));
  }
  for (const Json::Value& mount : member(host, "Mounts")) {
    const std::string target = string_member(mount, "Target");
    if (!target.empty()) mounted.insert(target);
  }
  for (const Json::Value& mount : member(container, "Mounts")) {
    const std::string name = string_member(mount, "Name");
    const std::string destination = string_member(mount, "Destination");
    if (string_member(mount, "Type") != "volume" || name.empty() || destination.empty()) continue;
    if (mounted.count(destination) != 0) continue;
    const Json::Value& writable = member(mount, "RW");
    host["Binds"].append(name + ":" + destination + (writable.isBool() && !writable.asBool() ? ":ro" : ""));
    mounted.insert(destination);
  }
  return host;
}

// The endpoint settings of one network attachment, as creation takes them.
Json::Value endpoint_settings(const Json::Value& attachment, const std::string& short_id) {
  Json::Value endpoint = attachment.isObject() ? attachment : Json::Value(Json::objectValue);
  for (const char* key : kEndpointState) endpoint.removeMember(key);
  // The engine gives every container its short id as an alias on a network
  // of its own; the new container gets its own.
  if (member(endpoint, "Aliases").isArray()) {
    Json::Value aliases(Json::arrayValue);
    for (const Json::Value& alias : endpoint["Aliases"]) {
      if (!(alias.isString() && alias.asString() == short_id)) aliases.append(alias);
    }
    endpoint["Aliases"] = aliases.empty() ? Json::Value(Json::nullValue) : aliases;
  }
  return endpoint;
}

}  // namespace

UpgradeBody upgrade_body(const Json::Value& container, const Json::Value& old_image, const std::string& reference) {
  const std::string id = string_member(container, "Id");
  const std::string short_id = id.substr(0, 12);
  UpgradeBody body;
  body.create = own_config(member(container, "Config"), member(old_image, "Config"), short_id);
  body.create["Image"] = reference;
  body.create["HostConfig"] = host_config(container);

  // The network of the network mode joins at creation, the others after.
  const std::string mode = string_member(body.create["HostConfig"], "NetworkMode");
  const Json::Value& networks = member(member(container, "NetworkSettings"), "Networks");
  if (networks.isObject()) {
    for (const std::string& network : networks.getMemberNames()) {
      const Json::Value endpoint = endpoint_settings(networks[network], short_id);
      if (network == mode || (mode == "default" && network == "bridge")) {
        body.create["NetworkingConfig"]["EndpointsConfig"][network] = endpoint;
      } else {
        body.more_networks.emplace_back(network, endpoint);
      }
    }
  }
  return body;
}

std::string upgrade_refusal(const std::string& name, const std::string& reference, const std::string& image_id) {
  if (reference.empty()) return name + " names no image to pull";
  // Made from an id ("sha256:...", or a prefix of the id's hex digits):
  // there is no repository to ask for a newer image.
  const std::string hex = image_id.compare(0, 7, "sha256:") == 0 ? image_id.substr(7) : image_id;
  const std::string given = reference.compare(0, 7, "sha256:") == 0 ? reference.substr(7) : reference;
  if (reference.compare(0, 7, "sha256:") == 0 || (!given.empty() && hex.compare(0, given.size(), given) == 0)) {
    return name + " was made from the image id " + reference +
           ", which names no repository to pull a newer image from";
  }
  return std::string();
}

std::string aside_name(const std::string& name, bool was_running) {
  return name + (was_running ? "-before-upgrade-was-running" : "-before-upgrade");
}

bool is_running(const Json::Value& container) {
  const Json::Value& running = member(member(container, "State"), "Running");
  return running.isBool() && running.asBool();
}

}  // namespace detail
}  // namespace vazivedereziv
