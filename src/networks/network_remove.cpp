/*
 * Removes one network with a DELETE on its path, taking status 200 or 204 as success.
 */
#include "transport/exchange.h"
#include "vazivedereziv/network.h"

namespace detail = vazivedereziv::detail;

bool Network::remove(const std::string& network, boost::optional<DockerError&> error) {
  HTTPRequest request;
  request.method = HTTPRequest::DELETE;
  request.path = "/networks/" + detail::path_segment(network);
  return detail::call(request, {200, 204}, error);
}
