#ifndef VAZIVEDEREZIV_NETWORK_H_
#define VAZIVEDEREZIV_NETWORK_H_

#include <map>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/none.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <json/value.h>

#include "vazivedereziv/docker_error.h"
#include "vazivedereziv/export.h"
#include "vazivedereziv/filters.h"

// A network of the Docker Engine, and the network operations. Networks are
// named by name, id or an unambiguous id prefix.
class VAZ_EXPORT Network {
 public:
  // One address range of the network's address management (IPAM).
  class VAZ_EXPORT Subnet {
   public:
    std::string subnet;   // "172.28.0.0/16"
    std::string gateway;  // "172.28.0.1"; empty: the engine's choice
  };

  // A container attached to the network, as the engine's inspection gives it
  // (the engine's list leaves them out).
  class VAZ_EXPORT Endpoint {
   public:
    std::string container_id;
    std::string name;          // the container's name
    std::string endpoint_id;
    std::string mac_address;
    std::string ipv4_address;  // with its prefix length: "172.28.0.2/16"
    std::string ipv6_address;
  };

  // What Network::create makes.
  class VAZ_EXPORT CreateOptions {
   public:
    std::string name;
    std::string driver;     // empty: the engine's default ("bridge")
    bool internal = false;  // no route out of the network
    bool attachable = false;
    std::map<std::string, std::string> labels;
    std::map<std::string, std::string> options;  // the driver's options
    // Empty: the engine chooses a range.
    std::vector<Subnet> subnets;
  };

  // The engine's report of a prune.
  class VAZ_EXPORT PruneReport {
   public:
    std::vector<std::string> deleted;  // names of the networks removed
    // {"networks_deleted": [...]}
    Json::Value to_json() const;
  };

  std::string id;
  std::string name;
  std::string driver;
  std::string scope;  // "local", "swarm"
  boost::posix_time::ptime created;
  bool internal = false;
  bool attachable = false;
  bool enable_ipv6 = false;
  std::string ipam_driver;
  std::vector<Subnet> subnets;
  std::map<std::string, std::string> labels;
  std::map<std::string, std::string> options;
  std::vector<Endpoint> containers;  // sorted by container id

  Network();
  // Reads an engine network document (an entry of the list, or an
  // inspection). Members that are missing or of another kind keep their
  // defaults; never throws for the document's shape.
  explicit Network(const Json::Value& document);
  // The record with the engine's member names in snake_case: "id", "name",
  // "created", "scope", "driver", "internal", "attachable", "enable_ipv6",
  // "ipam" ({"driver", "config": [{"subnet", "gateway"}]}), "labels",
  // "options", "containers" ([{"container_id", "name", "endpoint_id",
  // "mac_address", "ipv4_address", "ipv6_address"}]).
  Json::Value to_json() const;

  // The engine's networks that match filters (the engine's keys: "name",
  // "id", "driver", "label", "scope", "type", "dangling"), sorted by name;
  // empty, with the record filled, on failure.
  static std::vector<Network> list(const EngineFilters& filters = EngineFilters(),
                                   boost::optional<DockerError&> error = boost::none);
  // The engine's inspection document of a network, or a null value (404 for
  // an unknown one).
  static Json::Value inspect(const std::string& network, boost::optional<DockerError&> error = boost::none);
  // The network's record, or empty with the record filled.
  static boost::shared_ptr<Network> load(const std::string& network,
                                         boost::optional<DockerError&> error = boost::none);
  // Makes a network and gives the id the engine gave it, or the empty string
  // with the record filled: 409 for a name in use (the engine is asked to
  // check), 400 or 500 for options the engine refuses (a range that overlaps
  // another network's, an unknown driver).
  static std::string create(const CreateOptions& options, boost::optional<DockerError&> error = boost::none);
  // Removes a network; false with the record filled, the engine's status and
  // text kept: 403 or 409 for one that containers still use (the engine's
  // text names them), 404 for none.
  static bool remove(const std::string& network, boost::optional<DockerError&> error = boost::none);
  // Attaches a container to the network, known there also by aliases (its
  // name always works on a network made by the user). A running container
  // is attached at once, a stopped one when it starts.
  static bool connect(const std::string& network, const std::string& container,
                      const std::vector<std::string>& aliases = std::vector<std::string>(),
                      boost::optional<DockerError&> error = boost::none);
  // Detaches a container from the network; force also for a container the
  // engine can no longer reach.
  static bool disconnect(const std::string& network, const std::string& container, bool force = false,
                         boost::optional<DockerError&> error = boost::none);
  // Removes every network no container uses that matches filters ("until",
  // "label"); the engine's own networks ("bridge", "host", "none") stay.
  static boost::optional<PruneReport> prune(const EngineFilters& filters = EngineFilters(),
                                            boost::optional<DockerError&> error = boost::none);
};

#endif  // VAZIVEDEREZIV_NETWORK_H_
