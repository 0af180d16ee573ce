#include "vazivedereziv/image.h"

#include <algorithm>
#include <map>
#include <utility>

#include <boost/unordered_map.hpp>

#include "transport/exchange.h"

namespace detail = vazivedereziv::detail;

namespace {

// Whether a member is absent, null or an array of strings.
bool is_text_list(const Json::Value& texts) {
  if (texts.isNull()) return true;
  if (!texts.isArray()) return false;
  for (const Json::Value& text : texts) {
    if (!text.isString()) return false;
  }
  return true;
}

// Whether the list reply has the engine's shape: an array of objects, each
// with a string "Id", and "RepoTags" and "RepoDigests" absent, null or
// arrays of strings. Anything else would make the JSON library throw below.
bool is_image_list(const Json::Value& document) {
  if (!document.isArray()) return false;
  for (const Json::Value& image : document) {
    if (!image.isObject() || !image["Id"].isString()) return false;
    if (!is_text_list(image["RepoTags"]) || !is_text_list(image["RepoDigests"])) return false;
  }
  return true;
}

// The engine's placeholders of an image without tags or digests
// ("<none>:<none>", "<none>@<none>").
bool is_placeholder(const Image::Name& name) { return name.repository == "<none>"; }

// One image's names, by repository.
struct Known {
  std::vector<std::string> tags;
  std::vector<std::string> digests;
};

void add_once(std::vector<std::string>& texts, const std::string& text) {
  if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(text);
}

}  // namespace

std::vector<Image::Description> Image::list(boost::optional<DockerError&> error) {
  return list(ListOptions(), error);
}

std::vector<Image::Description> Image::list(const ListOptions& options,
                                            boost::optional<DockerError&> error) {
  HTTPRequest request;
  request.method = HTTPRequest::GET;
  request.path = "/images/json";
  if (options.all) request.query["all"] = "1";
  // The list's entries are built with the three members read below.
  const Json::Value document =
      detail::call_json(request, {200}, error, &detail::kImageListEntry, &is_image_list);
  if (document.isNull()) return std::vector<Description>();

  std::vector<Description> result;
  for (const Json::Value& image : document) {
    std::map<std::string, Known> by_repository;
    for (const Json::Value& entry : image["RepoTags"]) {
      const Name name = Name::parse(entry.asString());
      if (is_placeholder(name)) continue;
      // Podman lists an image pulled by digest under "REPO@sha256:HEX"
      // among its tags: a digest, not a tag.
      if (is_digest(name.tag)) {
        add_once(by_repository[name.repository].digests, name.tag);
        continue;
      }
      // An entry without a tag ends the image's tags, as it always has.
      if (name.tag.empty()) break;
      by_repository[name.repository].tags.push_back(name.tag);
    }
    for (const Json::Value& entry : image["RepoDigests"]) {
      const Name name = Name::parse(entry.asString());
      if (is_placeholder(name) || !is_digest(name.tag)) continue;
      add_once(by_repository[name.repository].digests, name.tag);
    }
    // An image known by no name is listed all the same, under the empty
    // repository, so that a caller can show and remove it.
    if (by_repository.empty()) by_repository[std::string()];

    const std::string id = image["Id"].asString();
    for (auto& entry : by_repository) {
      Description description;
      description.id = id;
      description.repository = entry.first;
      description.tags.swap(entry.second.tags);
      description.digests.swap(entry.second.digests);
      std::sort(description.tags.begin(), description.tags.end());
      std::sort(description.digests.begin(), description.digests.end());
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
