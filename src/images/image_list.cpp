#include "vazivedereziv/image.h"

#include <algorithm>
#include <utility>

#include "transport/exchange.h"

namespace detail = vazivedereziv::detail;

namespace {

// Whether the list reply has the engine's shape: an array of objects, each
// with a string "Id" and "RepoTags" absent, null or an array of strings.
// Anything else would make the JSON library throw below.
bool is_image_list(const Json::Value& document) {
  if (!document.isArray()) return false;
  for (const Json::Value& image : document) {
    if (!image.isObject() || !image["Id"].isString()) return false;
    const Json::Value& tags = image["RepoTags"];
    if (tags.isNull()) continue;
    if (!tags.isArray()) return false;
    for (const Json::Value& tag : tags) {
      if (!tag.isString()) return false;
    }
  }
  return true;
}

}  // namespace

std::vector<Image::Description> Image::list(boost::optional<DockerError&> error) {
  HTTPRequest request;
  request.method = HTTPRequest::GET;
  request.path = "/images/json";
  // The list's entries are built with the two members read below.
  const Json::Value document =
      detail::call_json(request, {200}, error, &detail::kImageListEntry, &is_image_list);
  if (document.isNull()) return std::vector<Description>();

  std::vector<Description> result;
  for (const Json::Value& image : document) {
    boost::unordered_map<std::string, std::vector<std::string>> tags_by_repository;
    for (const Json::Value& entry : image["RepoTags"]) {
      const std::string reference = entry.asString();
      // The tag follows the last colon after the last slash: a registry
      // address may hold a colon of its own ("127.0.0.1:5000/app:1.0").
      const std::string::size_type slash = reference.rfind('/');
      const std::string::size_type colon =
          reference.find(':', slash == std::string::npos ? 0 : slash + 1);
      if (colon == std::string::npos) break;
      tags_by_repository[reference.substr(0, colon)].push_back(reference.substr(colon + 1));
    }
    const std::string id = image["Id"].asString();
    for (auto& entry : tags_by_repository) {
      Description description;
      description.id = id;
      description.repository = entry.first;
      description.tags.swap(entry.second);
      std::sort(description.tags.begin(), description.tags.end());
      result.push_back(std::move(description));
    }
  }
  // The order is not a strict weak one (images of one repository whose tag
  // ranges interleave are unordered, and unordered is not transitive), which
  // std::sort may answer by reading past the range; a merge sort only ever
  // compares elements inside it.
  std::stable_sort(result.begin(), result.end());
  return result;
}
