#ifndef VAZIVEDEREZIV_STACK_H_
#define VAZIVEDEREZIV_STACK_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/none.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <json/value.h>

#include "vazivedereziv/container_streams.h"
#include "vazivedereziv/docker_error.h"
#include "vazivedereziv/export.h"
#include "vazivedereziv/stop_handle.h"

// A multi-container app described by a compose file: its services, and the
// networks and volumes they use. The file format is the one the compose
// runtimes read, in the subset listed at Stack::read; a file this library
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

// One container of a stack, as the engine reports it.
struct VAZ_EXPORT StackContainer {
  std::string service;
  std::string name;
  std::string id;
  std::string state;   // the engine's: "created", "running", "exited", ...
  std::string health;  // "starting", "healthy", "unhealthy", or empty
  int64_t exit_code = 0;
  // {"service", "name", "id", "state", "health", "exit_code"}
  Json::Value to_json() const;
};

// What Stack::up does besides making what is missing.
struct VAZ_EXPORT StackUpOptions {
  // Pull every service's image first (Stack::pull).
  bool pull = false;
  // How long a service waits for a dependency to become healthy or to
  // complete, in milliseconds.
  int64_t wait_limit_ms = 120000;
};

// One piece of a service's output, for Stack::logs.
typedef std::function<bool(const std::string& service, StdStream stream, const std::string& piece)>
    StackLogCallback;

class VAZ_EXPORT Stack {
 public:
  std::string name;         // the project's name
  std::string project_dir;  // the folder relative paths were resolved against
  // The compose file's and its ".env" file's text as read (kept with the
  // stack by up).
  std::string file_text;
  std::string env_text;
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
  // own, in YAML, that reads back as the same stack (a "$" in a value is
  // written "$$").
  std::string to_yaml() const;
  Json::Value to_json() const;

  // The stack's objects carry the labels the compose runtimes find a
  // project's objects by ("com.docker.compose.project", "...service",
  // "...container-number", "...config-hash", "...network", "...volume"), so
  // that those runtimes and this library see each other's stacks.
  //
  // Brings the stack up: keeps its files in the stack folder (beside the
  // profile folder: "stacks/NAME/" with the compose file as "compose.yaml",
  // its ".env", and the checked configuration as "config.yaml"), makes the networks and volumes it
  // needs (external ones must exist), then each service in start_order():
  // waits for the conditions of its dependencies, makes its container and
  // profile when missing, makes them again when the service's settings
  // (or, after a pull, its image) changed, leaves them when unchanged, and
  // starts the container unless it runs or is a one-shot dependency that
  // completed. Stops at the first failure, with "service NAME: why" in the
  // record, and leaves what runs running.
  static bool up(const Stack& stack, const StackUpOptions& options = StackUpOptions(),
                 boost::optional<DockerError&> error = boost::none);
  // Stops the stack's containers in reverse start order, removes them and
  // their profiles, the stack's networks, its volumes when volumes is true,
  // and the stack's folder. A stack known only to the engine (made by
  // another compose runtime) is taken down the same way.
  static bool down(const std::string& name, bool volumes = false,
                   boost::optional<DockerError&> error = boost::none);
  static bool stop(const std::string& name, boost::optional<DockerError&> error = boost::none);
  static bool start(const std::string& name, boost::optional<DockerError&> error = boost::none);
  static bool restart(const std::string& name, boost::optional<DockerError&> error = boost::none);
  // The stack's containers, by service in start order when the stack's file
  // is kept, else by name.
  static std::vector<StackContainer> ps(const std::string& name,
                                        boost::optional<DockerError&> error = boost::none);
  // The sorted names of the stacks: those kept in the stack folder and,
  // when the engine answers, those its containers' labels name.
  static std::vector<std::string> list(boost::optional<DockerError&> error = boost::none);
  // The kept stack of that name as up last brought it up: its checked
  // configuration (to_yaml) read again from its folder.
  static boost::shared_ptr<Stack> load(const std::string& name,
                                       boost::optional<DockerError&> error = boost::none);
  // Every service's output, interleaved as it comes (follow: until every
  // container stops, callback returns false, or stop is tripped); true when
  // it ended so. The streams run at once, each on a thread and connection
  // of its own, for the call's length; callback runs for one piece at a
  // time. A failing stream ends the others and fails the call, naming its
  // service.
  static bool logs(const std::string& name, const LogOptions& options, const StackLogCallback& callback,
                   boost::optional<DockerError&> error = boost::none,
                   boost::optional<const StopHandle&> stop = boost::none);
  // Pulls every service's image once; progress gets the bytes downloaded
  // so far over all of them. false at the first pull that fails.
  static bool pull(const Stack& stack, const std::function<void(uint64_t)>& progress = nullptr,
                   boost::optional<DockerError&> error = boost::none);
};

#endif  // VAZIVEDEREZIV_STACK_H_
