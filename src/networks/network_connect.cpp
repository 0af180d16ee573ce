/*
 * Attaches a container to a network and detaches it again. Both calls name the container in a JSON
 * body and the network in the URL, and share one helper that differs only by the action at the end
 * of the path.
 */
#include "common/json_maps.h"
#include "common/json_text.h"
#include "transport/exchange.h"
#include "vazivedereziv/network.h"

namespace detail = vazivedereziv::detail;

namespace {

// A POST of body to the network's path + action.
bool post_to_network(const std::string& network, const char* action, const Json::Value& body,
                     boost::optional<DockerError&> error) {
  HTTPRequest request;
  request.method = HTTPRequest::POST;
  // Only the network name passes through path_segment; action is appended as it stands and so must
  // bring its own leading slash, as "/connect" does.
  request.path = "/networks/" + detail::path_segment(network) + action;
  request.headers["Content-Type"] = "application/json";
  request.body = detail::compact_json(body);
  return detail::call(request, {200, 201, 204}, error);
}

}  // namespace

bool Network::connect(const std::string& network, const std::string& container,
                      const std::vector<std::string>& aliases, boost::optional<DockerError&> error) {
  Json::Value body(Json::objectValue);
  body["Container"] = container;
  Json::Value& endpoint = body["EndpointConfig"] = Json::Value(Json::objectValue);
  // Without aliases the key is left out, but EndpointConfig is still sent, as an empty object.
  if (!aliases.empty()) endpoint["Aliases"] = detail::json_array(aliases);
  return post_to_network(network, "/connect", body, error);
}

bool Network::disconnect(const std::string& network, const std::string& container, bool force,
                         boost::optional<DockerError&> error) {
  Json::Value body(Json::objectValue);
  body["Container"] = container;
  body["Force"] = force;
  return post_to_network(network, "/disconnect", body, error);
}
