#ifndef VAZIVEDEREZIV_IMAGE_H_
#define VAZIVEDEREZIV_IMAGE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/none.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/unordered_map.hpp>
#include <json/value.h>

#include "vazivedereziv/docker_error.h"
#include "vazivedereziv/export.h"

// A local image of the Docker Engine, and the image operations.
class VAZ_EXPORT Image {
 public:
  // An image reference by repository and tag, used as the caller set them.
  class VAZ_EXPORT NameBase {
   public:
    std::string repository;
    std::string tag;
    // repository + ":" + tag; the colon is always written.
    operator std::string() const;
  };

  class VAZ_EXPORT Name : public NameBase {
   public:
    Name();
    Name(const std::string& repository, const std::string& tag);
  };

  // One entry of the image list: an image and one repository it is tagged
  // in, with its tags there in ascending order (at least one).
  class VAZ_EXPORT Description {
   public:
    std::string id;
    std::string repository;
    std::vector<std::string> tags;

    // By repository; within one, an image whose tags all sort before the
    // other's comes first.
    bool operator<(const Description& other) const;
  };

  // Called with the total bytes downloaded so far; null for no progress.
  typedef void (*ProgressCallback)(uint64_t);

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

  // The local images, one entry per image and repository, sorted.
  static std::vector<Description> list(boost::optional<DockerError&> error = boost::none);
  // The engine's inspection document, or a null value.
  static Json::Value inspect(const Name& name, boost::optional<DockerError&> error = boost::none);
  // The image's record, or empty. Never throws.
  static boost::shared_ptr<Image> load(const Name& name,
                                       boost::optional<DockerError&> error = boost::none);
  // Pulls prefix + name from its registry, calling callback with the total
  // of downloaded bytes as it grows. Always returns an empty pointer; the
  // outcome is in the error record, including errors the engine reports
  // inside its progress stream.
  static boost::shared_ptr<Image> pull(const std::string& prefix, const Name& name,
                                       ProgressCallback callback,
                                       boost::optional<DockerError&> error = boost::none);
  // Counts one whole progress event of a pull (one JSON object of the
  // engine's stream) into layer_progress and calls callback with the new
  // total when a layer's count changed; a piece that is not JSON changes
  // nothing. pull joins the stream's pieces into events itself; this is for
  // callers that read a pull stream of their own.
  static void on_pull_body_chunk_(const std::string& piece, ProgressCallback callback,
                                  boost::unordered_map<std::string, uint64_t>& layer_progress);
};

#endif  // VAZIVEDEREZIV_IMAGE_H_
