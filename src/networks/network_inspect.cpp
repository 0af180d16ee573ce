/*
 * Fetches one network, either as the engine's own JSON document or, through load, as a Network
 * built from it.
 */
#include "transport/exchange.h"
#include "vazivedereziv/network.h"

namespace detail = vazivedereziv::detail;

Json::Value Network::inspect(const std::string& network, boost::optional<DockerError&> error) {
  HTTPRequest request;
  request.method = HTTPRequest::GET;
  request.path = "/networks/" + detail::path_segment(network);
  return detail::call_json(request, {200}, error, nullptr,
                           [](const Json::Value& document) { return document.isObject(); });
}

boost::shared_ptr<Network> Network::load(const std::string& network, boost::optional<DockerError&> error) {
  const Json::Value document = inspect(network, error);
  // A null document is the sign of failure; inspect's check asks for an object, so a null body is
  // not taken for a network.
  if (document.isNull()) return boost::shared_ptr<Network>();
  return boost::shared_ptr<Network>(new Network(document));
}
