/*
 * Gives the image named by source a further name: source goes into the request path, target into
 * the query, where kDefaultTag replaces an empty tag.
 */
#include "images/image_reference.h"
#include "transport/exchange.h"
#include "vazivedereziv/image.h"

namespace detail = vazivedereziv::detail;

bool Image::tag(const std::string& source, const Name& target, boost::optional<DockerError&> error) {
  HTTPRequest request;
  request.method = HTTPRequest::POST;
  request.path = "/images/" + detail::reference_path(source) + "/tag";
  request.query["repo"] = target.repository;
  request.query["tag"] = target.tag.empty() ? std::string(kDefaultTag) : target.tag;
  return detail::call(request, {201}, error);
}
