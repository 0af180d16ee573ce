#ifndef VAZIVEDEREZIV_CONTAINER_H_
#define VAZIVEDEREZIV_CONTAINER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/none.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <json/value.h>

#include "vazivedereziv/container_inspection.h"
#include "vazivedereziv/container_streams.h"
#include "vazivedereziv/docker_error.h"
#include "vazivedereziv/export.h"
#include "vazivedereziv/filters.h"
#include "vazivedereziv/image.h"
#include "vazivedereziv/stop_handle.h"

class Profile;
class VolumeBinding;

// One container of the Docker Engine, and the container operations.
//
// Every operation takes an optional error record, filled only on failure.
// A container is named by its name or its id; the lifecycle commands first
// make sure it is described by a profile (adopting it when it has none)
// and send nothing when no profile results.
class VAZ_EXPORT Container {
 public:
  // The settings Container::update changes; a member left empty stays as
  // it is.
  class VAZ_EXPORT Update {
   public:
    // Bytes, above 0. A container with a swap limit gets twice this as its
    // limit of memory and swap together, as at creation; one without keeps
    // no swap limit.
    boost::optional<int64_t> memory_limit;
    // Profile::kMinCpuShares..Profile::kMaxCpuShares.
    boost::optional<int32_t> cpu_shares;
    // As Profile::restart_policy.
    boost::optional<std::string> restart_policy;
  };

  // What Container::prune removed.
  class VAZ_EXPORT PruneReport {
   public:
    std::vector<std::string> deleted;           // ids of the containers removed
    uint64_t space_reclaimed = 0;               // bytes
    std::vector<std::string> profiles_removed;  // names of their profiles, removed with them
    // {"containers_deleted": [...], "space_reclaimed": N,
    // "profiles_removed": [...]}
    Json::Value to_json() const;
  };

  std::string apparmor_profile;
  std::string id;
  std::string image;
  std::string name;  // without the engine's leading "/"
  std::string path;
  boost::posix_time::ptime created;
  bool paused = false;
  bool restarting = false;
  bool running = false;
  boost::posix_time::ptime finished_at;
  boost::posix_time::ptime started_at;
  int32_t exit_code = 0;
  int32_t pid = 0;
  // The engine's health status of a container with a health check:
  // "starting", "healthy" or "unhealthy"; empty without one.
  std::string health;
  // What the last health check printed, as the engine kept it; empty
  // before the first check.
  std::string health_output;

  // Reads an engine inspection document. Throws std::out_of_range when
  // "Name" is missing or empty.
  explicit Container(const Json::Value& document);
  // The record in the inspection document's shape.
  Json::Value to_json() const;
  // "exited", "paused", "restarting" or "running".
  std::string status_string() const;

  // Whether name can name a container or give its id (or id prefix): a
  // letter or digit, then letters, digits, "_", "." and "-", as the engine
  // names containers; ids are hex. The engine's own form with a leading
  // "/" is refused: names are given without it, as the record holds them.
  // Otherwise false with 599 and a text naming it. Every operation below
  // that takes a container name checks it first and sends nothing for one
  // that fails (create: the profile's name, when it has one; rename: the
  // current name, while the new one is the engine's to judge).
  static bool check_name(const std::string& name, boost::optional<DockerError&> error = boost::none);

  // Whether the volume binding can be bound as it stands: its share is
  // found, and its host path, with symbolic links resolved on the host,
  // stays inside the share's folder. Otherwise false with 599 and a text
  // naming it. create refuses the same bindings, except one whose share is
  // not found: that one it leaves out, and creates the container without it.
  // Asks the share service once; writes no log line. A named volume or a
  // kept host path is checked by its text alone: it is bound as it stands.
  static bool check_binding(const VolumeBinding& binding, boost::optional<DockerError&> error = boost::none);

  // The engine's inspection document, or a null value.
  static Json::Value inspect(const std::string& name,
                             boost::optional<DockerError&> error = boost::none);
  // The members of the inspection callers read most (container_inspection.h),
  // read straight from the engine's reply without building the whole
  // document; cheaper than inspect. Empty, with the record filled, on
  // failure: a reply that is no inspection document, or one without an
  // "Id" and a "Name", is 599 with the reply's text.
  static boost::optional<ContainerInspection> inspect_record(const std::string& name,
                                                             boost::optional<DockerError&> error = boost::none);
  // The container's record, or empty with the record filled. Never throws.
  static boost::shared_ptr<Container> load(const std::string& name,
                                           boost::optional<DockerError&> error = boost::none);
  // Sorted names (or ids) of all containers, stopped ones included, from
  // one list exchange. Each container is listed once, by its own name:
  // the aliases that links give it are not names of their own.
  static std::vector<std::string> list(boost::optional<DockerError&> error = boost::none,
                                       bool ids_only = false);
  // The name of a container id, or the empty string.
  static std::string id2name(const std::string& id);
  // The id of a container name, or the empty string.
  static std::string name2id(const std::string& name);

  // The lifecycle commands accept only 204. The engine answers 304 to a
  // start of a running container and a stop of a stopped one: that fills
  // the record like any other status, though the container is in the state
  // asked for. stop and restart also end a paused container on every
  // engine: where the engine refuses one (Podman), it is unpaused and asked
  // again; if the unpause fails, the record holds the engine's refusal.
  static void start(const std::string& name, boost::optional<DockerError&> error = boost::none);
  static void stop(const std::string& name, boost::optional<DockerError&> error = boost::none);
  static void restart(const std::string& name, boost::optional<DockerError&> error = boost::none);
  static void kill(const std::string& name, boost::optional<DockerError&> error = boost::none);
  static void rename(const std::string& name, const std::string& new_name,
                     boost::optional<DockerError&> error = boost::none);
  static void remove(const std::string& name, boost::optional<DockerError&> error = boost::none);
  // Removes every stopped container that matches filters ("until",
  // "label"), and the profile of each container removed, under the
  // profile's write lock. A profile whose file now describes another
  // container (its id differs), and the profiles of containers gone for
  // other reasons, stay: they may be needed to make the container again.
  static boost::optional<PruneReport> prune(const EngineFilters& filters = EngineFilters(),
                                            boost::optional<DockerError&> error = boost::none);
  // Freezes every process of a running container, and thaws them again.
  static void pause(const std::string& name, boost::optional<DockerError&> error = boost::none);
  static void unpause(const std::string& name, boost::optional<DockerError&> error = boost::none);

  // Changes the limits and restart policy of a container, running or not,
  // and then saves its profile to match. The profile stays loaded for
  // writing meanwhile, so that no other process reads a profile that
  // disagrees with the engine once the call returned. A value out of range
  // is refused before any request (599, naming the member); a change the
  // engine refuses (a limit below what the container uses) leaves the
  // profile as it was, with the engine's status and text in the record.
  // An update that changes nothing sends nothing.
  static void update(const std::string& name, const Update& changes,
                     boost::optional<DockerError&> error = boost::none);

  // What Container::upgrade did.
  class VAZ_EXPORT Upgrade {
   public:
    std::string image;         // the reference pulled: the container's "Config"/"Image"
    std::string old_image_id;  // the image the container ran ("sha256:...")
    // The image it runs now; equal to old_image_id when the reference names
    // no newer image, and then nothing was changed.
    std::string new_image_id;
    std::string container_id;  // the container's id now (a new one when upgraded)
  };

  // How Container::upgrade pulls and what it tells on the way.
  class VAZ_EXPORT UpgradeOptions {
   public:
    // A login for a registry that asks for one (see Image::Credentials).
    boost::optional<Image::Credentials> credentials;
    // Called with the pull's downloaded bytes, as for Image::pull.
    Image::Progress progress;
    // Called with the name of each step before it is taken: "pull",
    // "rename" (the old container aside), "stop" (it), "create" (the new
    // one), "start" (it), "remove" (the old one), "profile" (its new id).
    std::function<void(const std::string& step)> on_step;
  };

  // Creates a container from profile (not changed) and returns its record.
  static boost::shared_ptr<Container> create(const Profile& profile,
                                             boost::optional<DockerError&> error = boost::none);
  // Moves the container name to a newer image of its reference, keeping
  // every setting: pulls the reference the engine's record names (its
  // "Config"/"Image"; a container made from an image id has none, which is
  // refused); when the image id changed, makes the new container from the
  // engine's own record of the old one (its configuration, host
  // configuration, volumes and networks, only the image replaced), renames
  // the old one to name + "-before-upgrade" (or, when it ran,
  // "-before-upgrade-was-running") and stops it with its own stop timeout,
  // creates and starts the new one under name, and only when it runs (or,
  // for a container that was not running, was created) removes the old
  // one, keeping its volumes, and stores the new id in the profile. A
  // failed step puts things back (the new container removed, the old one
  // renamed back and started again if it ran, the profile unchanged) and
  // fills the record with the step and the engine's text. A process killed
  // meanwhile leaves at most the one renamed container; the next upgrade of
  // name finishes that upgrade (the new container runs, or the old one did
  // not run) or undoes it, before it goes on. Empty on failure.
  static boost::optional<Upgrade> upgrade(const std::string& name, const UpgradeOptions& options = UpgradeOptions(),
                                          boost::optional<DockerError&> error = boost::none);
  // Whether the registry has a newer image of the container's reference
  // than the one it runs (see Image::freshness); nothing is pulled.
  static boost::optional<Image::Freshness> check_upgrade(
      const std::string& name, const boost::optional<Image::Credentials>& credentials = boost::none,
      boost::optional<DockerError&> error = boost::none);

  // Watching (see container_streams.h). These need no profile and adopt
  // nothing.
  //
  // Hands the container's output to callback, as options ask; true when it
  // ended as the engine or the callback meant (a followed container
  // stopped, or callback returned false) or stop was tripped. An exception
  // of callback stops the stream (code 599). Once the engine's reply has
  // begun, a followed log has no time limit: it waits for as long as the
  // container is quiet, and only stop (or the callback) ends it earlier.
  static bool logs(const std::string& name, const LogOptions& options, const LogCallback& callback,
                   boost::optional<DockerError&> error = boost::none,
                   boost::optional<const StopHandle&> stop = boost::none);
  // One sample of the container's resource use; takes about a second for
  // a running container (the engine samples twice). Empty on failure.
  static boost::optional<ContainerStats> stats(const std::string& name,
                                               boost::optional<DockerError&> error = boost::none);
  // Blocks until the container is not running and gives its exit code
  // (at once for a stopped one; 0 for one that never ran, on every engine). Empty on failure. Without a time limit
  // once the engine's reply has begun: stop ends it earlier (599 "wait
  // stopped by its stop handle").
  static boost::optional<int64_t> wait(const std::string& name,
                                       boost::optional<DockerError&> error = boost::none,
                                       boost::optional<const StopHandle&> stop = boost::none);

  // The profile of a container, loaded for writing: that of name, else (for
  // an id or id prefix) that of the container's name; a container without
  // one is adopted from one inspection (its profile built from the engine
  // and saved where no profile of its name exists; one saved meanwhile is
  // loaded instead, never replaced). Empty, with the record filled, when no
  // profile results (599 "profile load error" for a profile that does not
  // load; 599 and a fixed text for an inspection that is no container).
  static boost::shared_ptr<Profile> to_profile(const std::string& name,
                                               boost::optional<DockerError&> error = boost::none);
};

#endif  // VAZIVEDEREZIV_CONTAINER_H_
