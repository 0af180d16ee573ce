#include <string>
#include <vector>

#include <json/value.h>

#include "common/json_text.h"
#include "common/wipe.h"
#include "images/image_reference.h"
#include "images/registry_auth.h"
#include "transport/exchange.h"
#include "vazivedereziv/image.h"

// Whether a registry names another image by a reference than a local image
// is: the engine asks the registry for the reference's manifest digest
// (GET /distribution/REF/json, no layers), which is compared with the
// repository digests the engine recorded when it pulled the local image.

namespace vazivedereziv {
namespace detail {
namespace {

const char kNoDistribution[] =
    "the engine cannot ask a registry for an image's digest (its Docker API has no /distribution)";

// A repository as the engine stores it in a repository digest: Docker Hub's
// short forms ("busybox", "user/app") in full, anything else unchanged.
std::string full_repository(const std::string& repository) {
  const std::string::size_type slash = repository.find('/');
  const std::string first = slash == std::string::npos ? std::string() : repository.substr(0, slash);
  if (first.find_first_of(".:") != std::string::npos || first == "localhost") {
    return first == "index.docker.io" ? "docker.io" + repository.substr(slash) : repository;
  }
  return slash == std::string::npos ? "docker.io/library/" + repository : "docker.io/" + repository;
}

// The digests ("sha256:HEX") the local image document records for
// repository.
std::vector<std::string> repository_digests(const Json::Value& image, const std::string& repository) {
  std::vector<std::string> digests;
  const std::string wanted = full_repository(repository);
  for (const Json::Value& entry : member(image, "RepoDigests")) {
    if (!entry.isString()) continue;
    const std::string text = entry.asString();
    const std::string::size_type at = text.find('@');
    if (at == std::string::npos) continue;
    if (full_repository(text.substr(0, at)) == wanted) digests.push_back(text.substr(at + 1));
  }
  return digests;
}

// Whether a 404 is an engine's missing endpoint: Podman 4.3 answers
// "Path ... is not supported", or its router's plain "Not Found" for a
// reference with slashes, where Docker would ask the registry (and give a
// JSON error of its own).
bool no_distribution_endpoint(const DockerError& failure) {
  if (failure.code != 404) return false;
  Json::Value body;
  const bool json = parse_json(failure.message, body, false) && body.isObject();
  return !json || failure.message.find("is not supported") != std::string::npos;
}

}  // namespace
}  // namespace detail
}  // namespace vazivedereziv

namespace detail = vazivedereziv::detail;

std::string Image::freshness_string(Freshness freshness) {
  switch (freshness) {
    case Freshness::up_to_date:
      return "up-to-date";
    case Freshness::newer_available:
      return "newer-available";
    case Freshness::unknown:
      break;
  }
  return "unknown";
}

boost::optional<Image::Freshness> Image::freshness(const std::string& reference, const std::string& local_image,
                                                   const boost::optional<Credentials>& credentials,
                                                   boost::optional<DockerError&> error) {
  const Json::Value image = inspect(local_image.empty() ? reference : local_image, error);
  if (image.isNull()) return boost::none;
  const Name name = Name::parse(reference);
  // An image built or imported here was never pulled: it has no digest to
  // compare, which says nothing about the registry.
  const std::vector<std::string> digests = detail::repository_digests(image, name.repository);
  if (digests.empty()) return Freshness::unknown;

  HTTPRequest request;
  request.method = HTTPRequest::GET;
  // A name without a tag or digest means the default tag.
  const std::string named = name.tag.empty() ? name.repository + ":" + kDefaultTag : static_cast<std::string>(name);
  request.path = "/distribution/" + detail::reference_path(named) + "/json";
  if (credentials) {
    if (!detail::is_utf8_login(*credentials)) {
      detail::fail(error, detail::kLibraryFailure,
                   "the registry login is not valid UTF-8 text, which the Docker Engine cannot pass on "
                   "unchanged: nothing was sent");
      return boost::none;
    }
    request.headers["X-Registry-Auth"] = detail::registry_auth_header(*credentials, named);
  }
  // The record is written only after it was checked for every form of the
  // secrets an engine or a registry may echo.
  DockerError failure;
  const Json::Value descriptor = detail::call_json(request, {200}, failure);
  if (credentials) detail::wipe(request.headers["X-Registry-Auth"]);
  if (descriptor.isNull()) {
    if (credentials) {
      std::vector<std::string> forms = detail::secret_forms(*credentials, named);
      detail::redact(failure.message, forms);
      detail::wipe_forms(forms);
    }
    if (detail::no_distribution_endpoint(failure)) failure.message = detail::kNoDistribution;
    detail::fail(error, failure.code, failure.message);
    detail::wipe(failure.message);
    return boost::none;
  }
  const std::string digest = detail::string_member(detail::member(descriptor, "Descriptor"), "digest");
  if (digest.empty()) {
    detail::fail(error, detail::kLibraryFailure, "the engine's reply names no digest for " + reference);
    return boost::none;
  }
  for (const std::string& local : digests) {
    if (local == digest) return Freshness::up_to_date;
  }
  return Freshness::newer_available;
}
