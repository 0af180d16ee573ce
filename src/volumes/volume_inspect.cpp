/*
 * Fetches one volume by name, either as the engine's raw JSON or, through load, as a Volume built
 * from that JSON.
 */
#include "transport/exchange.h"
#include "vazivedereziv/volume.h"

namespace detail = vazivedereziv::detail;

Json::Value Volume::inspect(const std::string& name, boost::optional<DockerError&> error) {
  HTTPRequest request;
  request.method = HTTPRequest::GET;
  request.path = "/volumes/" + detail::path_segment(name);
  return detail::call_json(request, {200}, error, nullptr,
                           [](const Json::Value& document) { return document.isObject(); });
}

boost::shared_ptr<Volume> Volume::load(const std::string& name, boost::optional<DockerError&> error) {
  const Json::Value document = inspect(name, error);
  // The check in inspect accepts only objects, so null here cannot be a valid description.
  if (document.isNull()) return boost::shared_ptr<Volume>();
  return boost::shared_ptr<Volume>(new Volume(document));
}
