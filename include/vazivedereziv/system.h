#ifndef VAZIVEDEREZIV_SYSTEM_H_
#define VAZIVEDEREZIV_SYSTEM_H_

#include <cstdint>
#include <string>
#include <vector>

#include <boost/none.hpp>
#include <boost/optional.hpp>
#include <json/value.h>

#include "vazivedereziv/container.h"
#include "vazivedereziv/docker_error.h"
#include "vazivedereziv/export.h"
#include "vazivedereziv/filters.h"
#include "vazivedereziv/image.h"
#include "vazivedereziv/network.h"
#include "vazivedereziv/volume.h"

// The engine as a whole: whether it answers, its version, what it holds,
// the disk its objects take, and the removal of what nothing uses.
class VAZ_EXPORT System {
 public:
  // The engine's version (GET /version).
  class VAZ_EXPORT Version {
   public:
    std::string version;          // the engine's release, "20.10.24+dfsg1"
    std::string api_version;      // the newest API version it speaks, "1.41"
    std::string min_api_version;  // the oldest, "1.12"
    std::string os;               // "linux"
    std::string arch;             // "amd64"
    std::string kernel_version;

    // {"version", "api_version", "min_api_version", "os", "arch",
    // "kernel_version"}
    Json::Value to_json() const;
  };

  // What the engine holds and runs on (GET /info).
  class VAZ_EXPORT Info {
   public:
    uint64_t containers = 0;
    uint64_t containers_running = 0;
    uint64_t containers_paused = 0;
    uint64_t containers_stopped = 0;
    uint64_t images = 0;
    std::string storage_driver;  // "overlay2", "vfs"
    std::string logging_driver;  // "json-file"
    std::string cgroup_driver;   // "systemd", "cgroupfs"
    std::string cgroup_version;  // "1", "2"
    uint64_t memory_total = 0;   // bytes
    uint64_t cpus = 0;
    std::string name;            // the host's name
    std::string server_version;  // the engine's release
    std::vector<std::string> warnings;

    // The members above by their names: {"containers", ...,
    // "warnings"}.
    Json::Value to_json() const;
  };

  // The disk that images, containers, volumes and the build cache take
  // (GET /system/df), counted as the docker command counts it.
  class VAZ_EXPORT DiskUse {
   public:
    // One image, container, volume or build cache record.
    class VAZ_EXPORT Item {
     public:
      std::string id;    // the engine's id (a volume's is its name)
      std::string name;  // an image's first reference, a container's or a
                         // volume's name; the id where there is none
      uint64_t size = 0;  // bytes: an image's whole size, a container's
                          // writable layer, a volume's data
      bool active = false;  // used: by a container, running, in use
      // {"id", "name", "size", "active"}
      Json::Value to_json() const;
    };

    class VAZ_EXPORT Category {
     public:
      uint64_t count = 0;
      uint64_t active = 0;       // how many are used
      uint64_t size = 0;         // bytes on disk
      uint64_t reclaimable = 0;  // bytes that removing the unused ones frees
      std::vector<Item> items;
      // {"count", "active", "size", "reclaimable"} and, with items,
      // "items": [...]
      Json::Value to_json(bool with_items = false) const;
    };

    // Images: size counts each layer once, reclaimable what the images no
    // container uses take beyond the layers they share. Containers: their
    // writable layers, reclaimable those of the stopped ones. Volumes: their
    // data, reclaimable that of the ones no container uses. Build cache:
    // the records not shared, reclaimable those not in use.
    Category images;
    Category containers;
    Category volumes;
    Category build_cache;

    // {"images", "containers", "volumes", "build_cache"}, each as
    // Category::to_json(with_items).
    Json::Value to_json(bool with_items = false) const;
  };

  // What System::prune removes.
  class VAZ_EXPORT PruneOptions {
   public:
    // Every image no container uses, not only the untagged ones.
    bool all_images = false;
    // The volumes no container uses as well.
    bool volumes_too = false;
    // The engine's filters, for each kind ("until", "label").
    EngineFilters filters;
  };

  // What System::prune removed, kind by kind.
  class VAZ_EXPORT PruneReport {
   public:
    Container::PruneReport containers;
    Network::PruneReport networks;
    Volume::PruneReport volumes;
    Image::PruneReport images;
    // The bytes of all kinds together.
    uint64_t space_reclaimed() const;
    // {"containers", "networks", "volumes", "images", "space_reclaimed"}
    Json::Value to_json() const;
  };

  // Whether the engine answers (GET /_ping); false with the record filled.
  static bool ping(boost::optional<DockerError&> error = boost::none);
  static boost::optional<Version> version(boost::optional<DockerError&> error = boost::none);
  static boost::optional<Info> info(boost::optional<DockerError&> error = boost::none);
  static boost::optional<DiskUse> disk_use(boost::optional<DockerError&> error = boost::none);
  // Removes, in the docker command's order, the stopped containers (and
  // their profiles, see Container::prune), the networks no container uses,
  // the volumes no container uses when options.volumes_too is set, and the
  // untagged images (every image no container uses with all_images), each
  // kind only where it matches options.filters. Stops at the first kind the
  // engine refuses: empty, with the record filled (what the kinds before it
  // removed stays removed, and is logged).
  static boost::optional<PruneReport> prune(const PruneOptions& options,
                                            boost::optional<DockerError&> error = boost::none);
};

#endif  // VAZIVEDEREZIV_SYSTEM_H_
