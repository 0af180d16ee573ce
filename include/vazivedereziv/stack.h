#ifndef VAZIVEDEREZIV_STACK_H_
#define VAZIVEDEREZIV_STACK_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/none.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <json/value.h>

#include "vazivedereziv/docker_error.h"
#include "vazivedereziv/export.h"

// A multi-container app described by a compose file: its services, and the
// networks and volumes they use. The file format is the Compose
// Specification's, in the subset listed at Stack::read; a file this library
// accepts means the same to the docker command's compose.

// A service that must be in a state before another one starts.
struct VAZ_EXPORT StackDependency {
  std::string service;
  // "service_started", "service_healthy" or "service_completed_successfully".
  std::string condition = "service_started";
};

// A published port.
struct VAZ_EXPORT StackPort {
  std::string host_ip;     // empty: every address
  uint16_t published = 0;  // 0: a port the engine picks
  uint16_t target = 0;
  std::string protocol = "tcp";  // "tcp" or "udp"
};

// A mount: a host folder (absolute, resolved against the project folder)
// or a volume of the stack's "volumes" (by its key; empty for an anonymous
// volume).
struct VAZ_EXPORT StackMount {
  std::string type;  // "bind" or "volume"
  std::string source;
  std::string target;
  bool read_only = false;
};

// A network of the stack's "networks" (by its key) that a service joins.
struct VAZ_EXPORT StackAttachment {
  std::string network;
  std::vector<std::string> aliases;
};

// The engine's health check of a service's container. Durations are in
// nanoseconds, as the engine takes them; 0 leaves the engine's default.
struct VAZ_EXPORT StackHealthcheck {
  // The engine's "Test": ["NONE"], ["CMD", word...] or ["CMD-SHELL", line].
  std::vector<std::string> test;
  int64_t interval = 0;
  int64_t timeout = 0;
  int64_t start_period = 0;
  int64_t retries = 0;
};

// One service of a stack: the settings of its container.
struct VAZ_EXPORT StackService {
  std::string name;
  std::string image;
  std::string container_name;  // empty: PROJECT-SERVICE-1
  boost::optional<std::vector<std::string>> command;
  boost::optional<std::vector<std::string>> entrypoint;
  // NAME=value texts in the order of the file (env_file entries first,
  // overridden by "environment").
  std::vector<std::string> environment;
  std::vector<StackPort> ports;
  std::vector<StackMount> volumes;
  std::vector<StackDependency> depends_on;
  std::string restart;  // "", "no", "always", "unless-stopped", "on-failure[:N]"
  std::vector<StackAttachment> networks;
  std::map<std::string, std::string> labels;
  boost::optional<StackHealthcheck> healthcheck;
  int64_t mem_limit = 0;  // bytes; 0: none
  int64_t cpu_shares = 0;
  std::string user;
  std::string working_dir;
  bool privileged = false;

  // The container's name in stack: container_name, else PROJECT-SERVICE-1.
  std::string container_name_in(const std::string& project) const;
  Json::Value to_json() const;
};

// A network or volume the stack declares.
struct VAZ_EXPORT StackResource {
  std::string key;   // its name in the file
  std::string name;  // its engine name: "name", else PROJECT_KEY (external: KEY)
  bool external = false;
  std::string driver;
  std::map<std::string, std::string> labels;
  bool internal = false;  // networks only
};

class VAZ_EXPORT Stack {
 public:
  std::string name;         // the project's name
  std::string project_dir;  // the folder relative paths were resolved against
  std::vector<StackService> services;  // in the file's order
  std::vector<StackResource> networks;
  std::vector<StackResource> volumes;

  // Reads a compose file. environment is the interpolation's source for
  // ${VAR}, ${VAR:-default}, ${VAR-default}, ${VAR:?message} and $VAR ($$
  // is a "$"), taking precedence over the ".env" file beside the compose
  // file (when there is one); the library reads no environment of its own.
  // The name is name when not empty, else the file's "name", else the
  // folder's name, lower-cased with characters other than a-z, 0-9, "_"
  // and "-" left out.
  //
  // The subset read: "name", "version" (ignored, as the format says),
  // "services" with image, container_name, command, entrypoint,
  // environment, env_file, ports, volumes, depends_on, restart, networks,
  // labels, healthcheck, mem_limit, cpu_shares, user, working_dir,
  // privileged; top-level "networks" (driver, internal, labels, name,
  // external) and "volumes" (driver, labels, name, external); keys that
  // begin with "x-" are extensions and carry nothing. Anything else (an
  // unknown key, a "build:" key, a value of the wrong type, a dependency
  // cycle, a dependency on no service, a bind of a folder outside every
  // shared folder) is refused: empty, with 599 and "FILE:LINE: KEY: why" in
  // the record. Never throws.
  static boost::shared_ptr<Stack> read(const std::string& file,
                                       const std::map<std::string, std::string>& environment,
                                       const std::string& name = "",
                                       boost::optional<DockerError&> error = boost::none);

  // The services' names, each after those it depends on; services that do
  // not depend on each other keep the file's order.
  std::vector<std::string> start_order() const;
  // The service of that name, or null.
  const StackService* service(const std::string& name) const;
  // The stack as read, interpolated and checked: a compose file of its
  // own, in YAML.
  std::string to_yaml() const;
  Json::Value to_json() const;
};

#endif  // VAZIVEDEREZIV_STACK_H_
