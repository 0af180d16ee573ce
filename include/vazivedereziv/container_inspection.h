#ifndef VAZIVEDEREZIV_CONTAINER_INSPECTION_H_
#define VAZIVEDEREZIV_CONTAINER_INSPECTION_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>
#include <json/value.h>

#include "vazivedereziv/export.h"

// The members of a container's inspection that callers read most, typed:
// what Container::inspect_record gives. It is read straight from the
// engine's reply, without building the whole document (Container::inspect
// gives that). A member the engine leaves out, sends as null or as another
// kind stays empty (an empty string or list, 0, false, not-a-date-time);
// an array element or map value of another kind is left out.
class VAZ_EXPORT ContainerInspection {
 public:
  // "State"/"Health": only for a container with a health check.
  class VAZ_EXPORT Health {
   public:
    std::string status;  // "Status": "starting", "healthy", "unhealthy"
    int64_t failing_streak = 0;  // "FailingStreak"
    // "ExitCode" and "Output" of the last check of "Log"; 0 and empty
    // before the first.
    int64_t exit_code = 0;
    std::string output;
  };

  // "State".
  class VAZ_EXPORT State {
   public:
    // "Status": "created", "running", "paused", "restarting", "removing",
    // "exited" or "dead".
    std::string status;
    bool running = false;      // "Running"
    bool paused = false;       // "Paused"
    bool restarting = false;   // "Restarting"
    bool oom_killed = false;   // "OOMKilled"
    bool dead = false;         // "Dead"
    int64_t pid = 0;           // "Pid"
    int64_t exit_code = 0;     // "ExitCode"
    std::string error;         // "Error"
    // "StartedAt", "FinishedAt" (as time_from_go reads them: the engine's
    // zero time of a container never started or stopped is not-a-date-time).
    boost::posix_time::ptime started_at;
    boost::posix_time::ptime finished_at;
    Health health;             // "Health"
  };

  // "Config".
  class VAZ_EXPORT Config {
   public:
    std::vector<std::string> cmd;         // "Cmd"
    std::vector<std::string> entrypoint;  // "Entrypoint"
    std::vector<std::string> env;         // "Env": "NAME=value"
    std::map<std::string, std::string> labels;  // "Labels"
    std::string working_dir;              // "WorkingDir"
    std::string user;                     // "User"
  };

  // One host address of a published port.
  class VAZ_EXPORT HostPort {
   public:
    std::string host_ip;    // "HostIp"; empty: every address
    std::string host_port;  // "HostPort"; empty: one the engine picks
  };

  // "HostConfig".
  class VAZ_EXPORT HostConfig {
   public:
    std::vector<std::string> binds;  // "Binds": "source:destination[:options]"
    // "PortBindings": container port ("80/tcp") to its host addresses.
    std::map<std::string, std::vector<HostPort>> port_bindings;
    // "RestartPolicy": "Name" ("no", "always", "on-failure",
    // "unless-stopped"; empty for none) and "MaximumRetryCount".
    std::string restart_policy;
    int64_t restart_maximum_retry_count = 0;
    int64_t memory = 0;      // "Memory": bytes, 0 without a limit
    int64_t cpu_shares = 0;  // "CpuShares": 0 for the engine's default
    std::string network_mode;  // "NetworkMode"
    bool privileged = false;   // "Privileged"
  };

  // One entry of "Mounts".
  class VAZ_EXPORT Mount {
   public:
    std::string type;         // "Type": "bind", "volume", "tmpfs"...
    std::string name;         // "Name": the volume's; empty for a bind
    std::string source;       // "Source": the path on the host
    std::string destination;  // "Destination": the path in the container
    std::string driver;       // "Driver"
    std::string mode;         // "Mode"
    bool rw = false;          // "RW"
    std::string propagation;  // "Propagation"
  };

  // One attachment of "NetworkSettings"/"Networks".
  class VAZ_EXPORT Network {
   public:
    std::string network_id;   // "NetworkID"
    std::string endpoint_id;  // "EndpointID"
    std::string gateway;      // "Gateway"
    std::string ip_address;   // "IPAddress"
    int64_t ip_prefix_len = 0;  // "IPPrefixLen"
    std::string global_ipv6_address;  // "GlobalIPv6Address"
    std::string mac_address;  // "MacAddress"
    std::vector<std::string> aliases;  // "Aliases"
  };

  std::string id;        // "Id"
  std::string name;      // "Name", without the engine's leading "/"
  std::string image;     // "Config"/"Image": the reference it was made from
  std::string image_id;  // "Image": the image's id ("sha256:...")
  boost::posix_time::ptime created;  // "Created"
  State state;
  Config config;
  HostConfig host_config;
  std::vector<Mount> mounts;
  // Network name to the container's attachment.
  std::map<std::string, Network> networks;

  // Reads an engine inspection document as Container::inspect_record
  // does. Never throws but for memory.
  static ContainerInspection from_json(const Json::Value& document);
  // The record in the inspection document's shape: the members above
  // under the engine's names (times in time_to_go's text, "Name" with its
  // "/", "Health" only when it has a status, its last check as the one
  // entry of "Log"); from_json of it gives the record back.
  Json::Value to_json() const;
};

#endif  // VAZIVEDEREZIV_CONTAINER_INSPECTION_H_
