#ifndef VAZIVEDEREZIV_IMAGE_H_
#define VAZIVEDEREZIV_IMAGE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/none.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/unordered/unordered_map_fwd.hpp>
#include <json/value.h>

#include "vazivedereziv/docker_error.h"
#include "vazivedereziv/export.h"
#include "vazivedereziv/filters.h"
#include "vazivedereziv/stop_handle.h"

// A local image of the Docker Engine, and the image operations.
class VAZ_EXPORT Image {
 public:
  // The tag a name without one stands for, as the docker command takes it.
  static constexpr const char* kDefaultTag = "latest";

  // An image reference by repository and tag, used as the caller set them.
  // In place of a tag, tag may hold a digest ("sha256:HEX"): a tag never
  // holds a colon, a digest always does (see is_digest).
  class VAZ_EXPORT NameBase {
   public:
    std::string repository;
    std::string tag;
    // repository + ":" + tag, the colon always written (an empty tag gives
    // "repository:"); with a digest, repository + "@" + digest.
    operator std::string() const;
  };

  class VAZ_EXPORT Name : public NameBase {
   public:
    Name();
    Name(const std::string& repository, const std::string& tag);
    // Reads a reference as the docker command does: the tag follows the
    // last ":" after the last "/" ("127.0.0.1:5000/app:1.0"), a digest
    // follows "@" ("app@sha256:HEX", also "app:1.0@sha256:HEX", whose tag
    // is dropped since the digest names the image alone); without either
    // the tag stays empty, which the operations read as "latest".
    static Name parse(const std::string& reference);
  };

  // Whether tag is a digest rather than a tag: ALGORITHM:ENCODED as
  // registries write them ("sha256:" and hex digits).
  static bool is_digest(const std::string& tag);

  // One entry of the image list: an image and one repository it is known
  // by, with its tags there in ascending order and its digests there. An
  // image without any tag (dangling, or pulled by digest only) has an entry
  // with no tags, under the repository of its digest or, with none, under
  // the empty repository: the docker command's "<none>".
  class VAZ_EXPORT Description {
   public:
    std::string id;
    std::string repository;
    std::vector<std::string> tags;
    // The image's digests in that repository ("sha256:HEX"), ascending:
    // the manifests a registry serves it by.
    std::vector<std::string> digests;

    // By repository; within one, an image whose tags all sort before the
    // other's comes first.
    bool operator<(const Description& other) const;
  };

  // A login for a registry that asks for one, sent with a pull. It goes to
  // the engine only, in its X-Registry-Auth header: never logged, stored,
  // or put in an error record. Every member is UTF-8 text (the engine reads
  // it as JSON, which cannot carry other bytes unchanged).
  class VAZ_EXPORT Credentials {
   public:
    std::string username;
    std::string password;
    // Instead of username and password: a token the registry issued.
    std::string identity_token;
    // The registry's address as the engine knows it ("127.0.0.1:5000",
    // "registry.example.com"); empty: the host of the reference's first
    // component when it names one, else Docker Hub.
    std::string server_address;
  };

  // How Image::remove treats an image.
  class VAZ_EXPORT RemoveOptions {
   public:
    RemoveOptions() : force(false), noprune(false) {}
    // Remove it even when containers use it or it has several references.
    bool force;
    // Keep its untagged parents.
    bool noprune;
  };

  // What Image::prune removed, in the engine's order.
  class VAZ_EXPORT PruneReport {
   public:
    std::vector<std::string> untagged;  // references removed
    std::vector<std::string> deleted;   // image and layer ids deleted
    uint64_t space_reclaimed = 0;       // bytes
    // {"images_untagged": [...], "images_deleted": [...],
    // "space_reclaimed": N}
    Json::Value to_json() const;
  };

  // The engine's report of a removal, in its order.
  class VAZ_EXPORT Removal {
   public:
    std::vector<std::string> untagged;  // references that were removed
    std::vector<std::string> deleted;   // image and layer ids that were deleted
  };

  // What Image::list lists.
  class VAZ_EXPORT ListOptions {
   public:
    ListOptions() : all(false) {}
    // The intermediate images too: the untagged parents of other images,
    // which the engine leaves out otherwise (the docker command's -a).
    bool all;
  };

  // One layer of an image's history, newest first as the engine gives it.
  class VAZ_EXPORT HistoryEntry {
   public:
    // The layer's image id, or "<missing>" for a layer that came from a
    // registry (only the topmost has an image of its own).
    std::string id;
    boost::posix_time::ptime created;
    std::string created_by;         // the step that made it ("/bin/sh -c ...")
    std::vector<std::string> tags;  // references of the image the layer tops
    uint64_t size = 0;              // bytes the step added
    std::string comment;
    // "Id", "Created" (engine time text), "CreatedBy", "Tags", "Size",
    // "Comment".
    Json::Value to_json() const;
  };

  // What Image::search asks the registry.
  class VAZ_EXPORT SearchOptions {
   public:
    SearchOptions() : limit(0) {}
    // At most this many results; 0: the engine's default (25).
    unsigned limit;
    // The engine's filters, key to values: "is-official" ("true",
    // "false"), "is-automated", "stars" (at least this many).
    EngineFilters filters;
  };

  // One repository a registry found.
  class VAZ_EXPORT SearchResult {
   public:
    std::string name;
    std::string description;
    uint64_t stars = 0;
    bool official = false;
    bool automated = false;
    // "name", "description", "star_count", "is_official", "is_automated".
    Json::Value to_json() const;
  };

  // The engine's report of a finished push.
  class VAZ_EXPORT PushReport {
   public:
    // Bytes pushed: the sum of the layers the registry did not have yet.
    uint64_t bytes = 0;
    // The digest the registry keeps the image by ("sha256:HEX"); empty
    // when the engine did not tell it.
    std::string digest;
  };

  // Called with the total bytes downloaded so far; null for no progress.
  typedef void (*ProgressCallback)(uint64_t);
  // The same with state of its own (a lambda may capture); returning false
  // stops the pull. Empty for no progress.
  typedef std::function<bool(uint64_t)> Progress;

  std::string id;
  uint64_t size = 0;
  uint64_t virtual_size = 0;
  boost::posix_time::ptime created;
  std::string working_dir;
  std::vector<std::string> cmd;
  std::vector<std::string> entrypoint;
  std::vector<std::string> exposed_ports;
  std::vector<std::string> volumes;
  std::vector<std::pair<std::string, std::string>> env;

  Image();
  // Reads an engine image inspection document. Throws what the JSON library
  // throws for a member it cannot convert.
  explicit Image(const Json::Value& document);
  // The record in the engine's shape.
  Json::Value to_json() const;

  // The local images, one entry per image and repository, sorted; untagged
  // images included, intermediate ones only with options.all.
  static std::vector<Description> list(boost::optional<DockerError&> error = boost::none);
  static std::vector<Description> list(const ListOptions& options,
                                       boost::optional<DockerError&> error = boost::none);
  // The engine's inspection document, or a null value.
  static Json::Value inspect(const Name& name, boost::optional<DockerError&> error = boost::none);
  // The same for an image named as the engine takes it: a reference
  // ("app:1.0", "app@sha256:HEX"), an id or a short id ("0123456789ab").
  static Json::Value inspect(const std::string& image,
                             boost::optional<DockerError&> error = boost::none);
  // The image's record, or empty with the record filled. Never throws.
  static boost::shared_ptr<Image> load(const Name& name,
                                       boost::optional<DockerError&> error = boost::none);
  static boost::shared_ptr<Image> load(const std::string& image,
                                       boost::optional<DockerError&> error = boost::none);
  // Pulls prefix + name from its registry, calling callback with the total
  // of downloaded bytes as it grows. Always returns an empty pointer; the
  // outcome is in the error record, including errors the engine reports
  // inside its progress stream.
  static boost::shared_ptr<Image> pull(const std::string& prefix, const Name& name,
                                       ProgressCallback callback,
                                       boost::optional<DockerError&> error = boost::none,
                                       boost::optional<const StopHandle&> stop = boost::none);
  // The same with a callback that may carry state. A pull the callback
  // stopped fails with code 599 and "pull stopped by the progress
  // callback", one stopped by stop with 599 and "pull stopped by its stop
  // handle": the image may be incomplete. A pull runs on a connection of
  // its own, so the callback may call any other operation of the library.
  static boost::shared_ptr<Image> pull(const std::string& prefix, const Name& name,
                                       const Progress& callback,
                                       boost::optional<DockerError&> error = boost::none,
                                       boost::optional<const StopHandle&> stop = boost::none);
  // The same from a registry that asks for a login. A refused login fails
  // with the engine's status and message; without credentials the engine
  // tells that none were given, with wrong ones that they were refused.
  // Wherever the engine's text echoes the password or the token, raw, in
  // any JSON escaping (also quoted again, up to three levels), or inside
  // the header's value or the registry's basic authentication (base64 and
  // base64url), the record shows "***" instead. A login that is not valid
  // UTF-8 fails with 599 before anything is sent. The library's copies of
  // the login are wiped once the request is sent; the caller's are its own.
  static boost::shared_ptr<Image> pull(const std::string& prefix, const Name& name,
                                       const Credentials& credentials, const Progress& callback,
                                       boost::optional<DockerError&> error = boost::none,
                                       boost::optional<const StopHandle&> stop = boost::none);
  // Whether a registry has another image under a reference than a local
  // image.
  enum class Freshness { up_to_date, newer_available, unknown };
  // "up-to-date", "newer-available" or "unknown".
  static std::string freshness_string(Freshness freshness);
  // Asks reference's registry, through the engine, which image the
  // reference names now (its manifest digest; no layers are downloaded),
  // and compares that with local_image (a reference or id; empty: the
  // image reference names here): up_to_date when it is one of the local
  // image's repository digests for that repository, newer_available when
  // it is not, unknown when the local image has none (built or imported
  // here, never pulled). Empty on failure: no such local image, a
  // registry that cannot be reached or has no such tag (the engine's
  // status and text), or an engine that cannot ask (404 and a text that
  // says so).
  static boost::optional<Freshness> freshness(const std::string& reference,
                                              const std::string& local_image = std::string(),
                                              const boost::optional<Credentials>& credentials = boost::none,
                                              boost::optional<DockerError&> error = boost::none);
  // Removes a local image named by reference or id and gives the engine's
  // report, or empty on failure: the engine's 409 for an image a container
  // uses (unless forced) or with several references, 404 for none.
  static boost::optional<Removal> remove(const std::string& image,
                                         const RemoveOptions& options = RemoveOptions(),
                                         boost::optional<DockerError&> error = boost::none);
  // Removes the untagged images no container uses, or with all every image
  // no container uses, that match filters ("until", "label").
  static boost::optional<PruneReport> prune(bool all, const EngineFilters& filters = EngineFilters(),
                                            boost::optional<DockerError&> error = boost::none);
  // Gives the image named source (reference or id) the reference target
  // as well; an empty tag is "latest". False with the record filled on
  // failure (the engine's 404 for an unknown source, 400 for a target it
  // cannot take).
  static bool tag(const std::string& source, const Name& target,
                  boost::optional<DockerError&> error = boost::none);
  // Pushes name (its repository names the registry, "127.0.0.1:5000/app")
  // to its registry, with the pull's progress callback (total bytes
  // pushed) and, when given, its credentials. An empty tag is "latest". An
  // error the engine reports inside its stream fails the push with 500 and
  // its text; a push the callback or stop stopped fails with 599.
  static boost::optional<PushReport> push(const Name& name, const Progress& callback,
                                          boost::optional<DockerError&> error = boost::none,
      boost::optional<const StopHandle&> stop = boost::none);
  static boost::optional<PushReport> push(const Name& name, const Credentials& credentials,
                                          const Progress& callback,
                                          boost::optional<DockerError&> error = boost::none,
      boost::optional<const StopHandle&> stop = boost::none);
  // The layers of an image (reference or id), newest first; empty with the
  // record filled on failure (an image has at least one layer).
  static std::vector<HistoryEntry> history(const std::string& image,
                                           boost::optional<DockerError&> error = boost::none);
  // Asks the engine's registry (Docker Hub unless term names another,
  // "registry.example.com/app") for repositories matching term. Empty when
  // none match, or on failure with the record filled.
  static std::vector<SearchResult> search(const std::string& term,
                                          const SearchOptions& options = SearchOptions(),
                                          boost::optional<DockerError&> error = boost::none);
  // Writes the images (references or ids) as one tar archive, in the
  // engine's format, to fd as the engine streams it, calling callback with
  // the bytes written so far; memory does not grow with the archive. fd
  // stays open, written from where it stands. False on failure, with part
  // of the archive possibly written; stop ends it (599) from any thread.
  static bool save_archive(const std::vector<std::string>& images, int fd, const Progress& callback,
                           boost::optional<DockerError&> error = boost::none,
      boost::optional<const StopHandle&> stop = boost::none);
  // The same into the file at path, which appears only once the archive
  // is whole: it is written beside it under another name and renamed, so a
  // failed save leaves whatever path held before. Made with mode 0644
  // (less the umask).
  static bool save_archive(const std::vector<std::string>& images, const std::string& path,
                           const Progress& callback, boost::optional<DockerError&> error = boost::none,
      boost::optional<const StopHandle&> stop = boost::none);
  // Loads the images of a tar archive (as save_archive writes it, or the
  // docker command's save) read from fd to its end, sent in pieces as the
  // engine takes them: memory does not grow with the archive. callback gets
  // the engine's count of the bytes it has loaded. Gives the engine's
  // report, one line per image ("Loaded image: app:1.0", "Loaded image ID:
  // sha256:HEX"); empty with the record filled on failure: a cut or corrupt
  // archive fails with the engine's text (500 when it tells it inside its
  // stream). fd stays open. stop ends it (599): the engine then loads
  // nothing of a cut archive.
  static boost::optional<std::vector<std::string>> load_archive(
      int fd, const Progress& callback, boost::optional<DockerError&> error = boost::none,
      boost::optional<const StopHandle&> stop = boost::none);
  // The same from the file at path.
  static boost::optional<std::vector<std::string>> load_archive(
      const std::string& path, const Progress& callback, boost::optional<DockerError&> error = boost::none,
      boost::optional<const StopHandle&> stop = boost::none);

  // Counts one whole progress event of a pull (one JSON object of the
  // engine's stream) into layer_progress and calls callback with the new
  // total when a layer's count changed; a piece that is not JSON changes
  // nothing. pull joins the stream's pieces into events itself; this is for
  // callers that read a pull stream of their own (who include
  // <boost/unordered_map.hpp> for the map).
  static void on_pull_body_chunk_(const std::string& piece, ProgressCallback callback,
                                  boost::unordered_map<std::string, uint64_t>& layer_progress);
};

#endif  // VAZIVEDEREZIV_IMAGE_H_
