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
  Removal removal;
  for (const Json::Value& entry : reply) {
    if (!entry.isObject()) continue;
    if (entry["Untagged"].isString()) removal.untagged.push_back(entry["Untagged"].asString());
    if (entry["Deleted"].isString()) removal.deleted.push_back(entry["Deleted"].asString());
  }
  return removal;
}
