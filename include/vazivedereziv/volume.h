#ifndef VAZIVEDEREZIV_VOLUME_H_
#define VAZIVEDEREZIV_VOLUME_H_

#include <cstdint>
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

// A named volume of the Docker Engine, and the volume operations.
class VAZ_EXPORT Volume {
 public:
  // What Volume::create makes.
  class VAZ_EXPORT CreateOptions {
   public:
    std::string name;    // empty: the engine makes up a name
    std::string driver;  // empty: the engine's default ("local")
    std::map<std::string, std::string> driver_options;
    std::map<std::string, std::string> labels;
  };

  // The engine's report of a prune.
  class VAZ_EXPORT PruneReport {
   public:
    std::vector<std::string> deleted;  // names of the volumes removed
    uint64_t space_reclaimed = 0;      // bytes
    // {"volumes_deleted": [...], "space_reclaimed": N}
    Json::Value to_json() const;
  };

  std::string name;
  std::string driver;
  std::string mountpoint;  // its folder on the engine's host
  std::string scope;       // "local", "global"
  boost::posix_time::ptime created_at;
  std::map<std::string, std::string> labels;
  std::map<std::string, std::string> options;  // the driver's options

  Volume();
  // Reads an engine volume document. Members that are missing or of another
  // kind keep their defaults; never throws for the document's shape.
  explicit Volume(const Json::Value& document);
  // The record with the engine's member names in snake_case: "name",
  // "driver", "mountpoint", "scope", "created_at", "labels", "options".
  Json::Value to_json() const;

  // The volumes that match filters (the engine's keys: "name", "driver",
  // "label", "dangling"), sorted by name; empty, with the record filled, on
  // failure.
  static std::vector<Volume> list(const EngineFilters& filters = EngineFilters(),
                                  boost::optional<DockerError&> error = boost::none);
  // The engine's inspection document of a volume, or a null value (404 for
  // an unknown one).
  static Json::Value inspect(const std::string& name, boost::optional<DockerError&> error = boost::none);
  // The volume's record, or empty with the record filled.
  static boost::shared_ptr<Volume> load(const std::string& name,
                                        boost::optional<DockerError&> error = boost::none);
  // Makes a volume and gives its record as the engine reports it, or empty
  // with the record filled. The engine gives back an existing volume of the
  // same name and driver unchanged.
  static boost::shared_ptr<Volume> create(const CreateOptions& options,
                                          boost::optional<DockerError&> error = boost::none);
  // Removes a volume and its data; false with the record filled, the
  // engine's status and text kept: 409 for one a container uses (also a
  // stopped one), 404 for none. force: also a volume whose driver no longer
  // knows it, and no 404 for one that is gone.
  static bool remove(const std::string& name, bool force = false,
                     boost::optional<DockerError&> error = boost::none);
  // Removes every volume that no container uses and that matches filters
  // ("label"), with its data.
  static boost::optional<PruneReport> prune(const EngineFilters& filters = EngineFilters(),
                                            boost::optional<DockerError&> error = boost::none);
};

#endif  // VAZIVEDEREZIV_VOLUME_H_
