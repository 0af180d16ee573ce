#include "common/json_text.h"
#include "images/image_reference.h"
#include "transport/exchange.h"
#include "vazivedereziv/image.h"

namespace detail = vazivedereziv::detail;

boost::optional<Image::Removal> Image::remove(const std::string& image, const RemoveOptions& options,
                                              boost::optional<DockerError&> error) {
  HTTPRequest request;
  request.method = HTTPRequest::DELETE;
  request.path = "/images/" + detail::reference_path(image);
  if (options.force) request.query["force"] = "1";
  if (options.noprune) request.query["noprune"] = "1";

  const Json::Value reply = detail::call_json(request, {200}, error);
  if (reply.isNull()) return boost::none;
  if (!reply.isArray()) {
    detail::fail(error, detail::kLibraryFailure, detail::styled_json(reply));
    return boost::none;
  }
  // Each entry reports one untagged reference or one deleted layer; an
  // entry that reports neither, or not as text, is a report the library
  // cannot give back whole, so the removal is not reported as done.
  Removal removal;
  for (const Json::Value& entry : reply) {
    const Json::Value* untagged = entry.isObject() ? entry.find("Untagged", "Untagged" + 8) : nullptr;
    const Json::Value* deleted = entry.isObject() ? entry.find("Deleted", "Deleted" + 7) : nullptr;
    const bool readable = (untagged != nullptr || deleted != nullptr) &&
                          (untagged == nullptr || untagged->isString()) && (deleted == nullptr || deleted->isString());
    if (!readable) {
      detail::fail(error, detail::kLibraryFailure, detail::styled_json(reply));
      return boost::none;
    }
    if (untagged != nullptr) removal.untagged.push_back(untagged->asString());
    if (deleted != nullptr) removal.deleted.push_back(deleted->asString());
  }
  return removal;
}
