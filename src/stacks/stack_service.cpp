// A service of a stack as the profile of its container, and the labels by
// which the compose runtimes know a project's objects.

#include "stacks/stack_service.h"

#include <openssl/evp.h>

#include <cstdio>

#include "common/json_text.h"
#include "stacks/stack_paths.h"

namespace vazivedereziv {
namespace detail {

// Turns one service of a stack into the container profile that runs it, and stamps the labels that
// tie containers, networks and volumes to their project. service_profile copies the settings over,
// and translates the stack's own keys for networks and volumes into engine names by looking them
// up in the stack. It takes the configuration hash from the stack and the service, so the hash
// does not depend on the profile being filled. resource_labels does the matching job for networks
// and volumes. Nothing here contacts the engine or keeps state between calls.
const char kProjectLabel[] = "com.docker.compose.project";
const char kServiceLabel[] = "com.docker.compose.service";
const char kNumberLabel[] = "com.docker.compose.container-number";
const char kHashLabel[] = "com.docker.compose.config-hash";
const char kOneoffLabel[] = "com.docker.compose.oneoff";
const char kWorkingDirLabel[] = "com.docker.compose.project.working_dir";
const char kConfigFilesLabel[] = "com.docker.compose.project.config_files";
const char kDependsOnLabel[] = "com.docker.compose.depends_on";
const char kNetworkLabel[] = "com.docker.compose.network";
const char kVolumeLabel[] = "com.docker.compose.volume";

namespace {

// Each digest byte becomes two lowercase digits, so the result has 64 characters. The zero padding
// matters: byte 10 gives "0a", and without it different digests could print alike.
std::string sha256_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  // Two digits and the terminating null that snprintf writes.
  char pair[3];
  for (unsigned int i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

// The first entry with this key, or nullptr when the stack does not declare it. The pointer goes
// into the caller's vector, so it holds only while that vector is unchanged.
const StackResource* resource(const std::vector<StackResource>& list, const std::string& key) {
  for (const StackResource& entry : list) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

}  // namespace

std::string quote_words(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    // An empty word counts as not plain and comes out as '', otherwise it would vanish from the
    // line. The words echo, it's and an empty one give: echo 'it'\''s' ''
    bool plain = !word.empty();
    for (char c : word) {
      // A space, "$", "*" or any other character outside this list sends the whole word to the
      // quoted form.
      plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || std::string("-_./:,+@%").find(c) != std::string::npos);
    }
    if (plain) {
      line += word;
      continue;
    }
    // Single quotes keep every byte; a quote itself is closed, escaped and
    // opened again.
    line += '\'';
    for (char c : word) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  return line;
}

std::string service_config_hash(const Stack& stack, const StackService& service) {
  Json::Value config = service.to_json();
  // The project and the engine names of the networks are added because the service itself holds
  // only network keys: renaming a network in the engine then changes the hash though the service
  // is the same. Changing what goes in here gives unchanged services a new hash too.
  config["project"] = stack.name;
  for (const StackAttachment& attachment : service.networks) {
    const StackResource* network = resource(stack.networks, attachment.network);
    // A network the stack does not declare adds no name here.
    if (network) config["network_names"].append(network->name);
  }
  return sha256_hex(compact_json(config));
}

Profile service_profile(const Stack& stack, const StackService& service) {
  Profile profile;
  profile.name = service.container_name_in(stack.name);
  profile.image = service.image;
  // An unset command leaves the profile's own default in place, which differs from a command that
  // is set but empty.
  if (service.command) profile.cmd = quote_words(*service.command);
  profile.entrypoint = service.entrypoint;
  for (const std::string& entry : service.environment) {
    // The split is at the first "=", so "OPTS=a=b" gives OPTS the value "a=b".
    const std::string::size_type equals = entry.find('=');
    profile.env_variables[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  for (const StackPort& port : service.ports) {
    PortBinding binding;
    binding.container_port = port.target;
    binding.host_port = port.published;
    // Any protocol other than "udp" is bound as tcp.
    binding.type = port.protocol == "udp" ? PortBinding::udp : PortBinding::tcp;
    profile.port_bindings.push_back(binding);
  }
  for (const StackMount& mount : service.volumes) {
    VolumeBinding binding;
    binding.mount_point = mount.target;
    binding.type = mount.read_only ? "ro" : "rw";
    // A bind's source is a host path and is turned into a share path; every other mount type is
    // handled as a named volume.
    if (mount.type == "bind") {
      binding.kind = VolumeBinding::share;
      binding.host_volume_file = share_of_host_path(mount.source);
    } else {
      binding.kind = VolumeBinding::volume;
      const StackResource* volume = resource(stack.volumes, mount.source);
      // A volume the stack does not declare keeps its source text as the engine name. Networks
      // below fall back in the same way.
      binding.host_volume_file = volume ? volume->name : mount.source;
    }
    profile.volume_bindings.push_back(binding);
  }
  if (!service.restart.empty()) profile.restart_policy = service.restart;
  for (const StackAttachment& attachment : service.networks) {
    const StackResource* network = resource(stack.networks, attachment.network);
    NetworkAttachment joined;
    joined.name = network ? network->name : attachment.network;
    // Every container is reached by its service's name on its networks.
    joined.aliases.push_back(service.name);
    for (const std::string& alias : attachment.aliases) {
      // The service's name is already the first alias, so a listed duplicate is dropped.
      if (alias != service.name) joined.aliases.push_back(alias);
    }
    profile.networks.push_back(joined);
  }
  // The service's own labels go in first, so that the project labels set below win when both use
  // the same key.
  profile.labels = service.labels;
  profile.labels[kProjectLabel] = stack.name;
  profile.labels[kServiceLabel] = service.name;
  profile.labels[kNumberLabel] = "1";
  profile.labels[kOneoffLabel] = "False";
  profile.labels[kHashLabel] = service_config_hash(stack, service);
  profile.labels[kWorkingDirLabel] = stack.project_dir;
  std::string depends;
  for (const StackDependency& dependency : service.depends_on) {
    if (!depends.empty()) depends += ",";
    // Dependencies are joined by commas as service:condition:false, for example
    // "db:service_healthy:false,cache:service_started:false". With no dependencies the label is
    // still written, as an empty text.
    depends += dependency.service + ":" + dependency.condition + ":false";
  }
  profile.labels[kDependsOnLabel] = depends;
  if (service.healthcheck) {
    HealthCheck check;
    check.test = service.healthcheck->test;
    check.interval = service.healthcheck->interval;
    check.timeout = service.healthcheck->timeout;
    check.start_period = service.healthcheck->start_period;
    check.retries = service.healthcheck->retries;
    profile.healthcheck = check;
  }
  profile.memory_limit = service.mem_limit;
  profile.cpu_priority = static_cast<int32_t>(service.cpu_shares);
  profile.user = service.user;
  profile.working_dir = service.working_dir;
  profile.priviledged = service.privileged;
  return profile;
}

// The label carries the resource's key from the stack, not its engine name, and network chooses
// which of the two label names holds it. Both project labels replace equal keys among the
// resource's own. The parameter named resource hides the lookup helper in this function.
std::map<std::string, std::string> resource_labels(const Stack& stack, const StackResource& resource,
                                                   bool network) {
  std::map<std::string, std::string> labels = resource.labels;
  labels[kProjectLabel] = stack.name;
  labels[network ? kNetworkLabel : kVolumeLabel] = resource.key;
  return labels;
}

}  // namespace detail
}  // namespace vazivedereziv
