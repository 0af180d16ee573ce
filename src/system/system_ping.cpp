/*
 * Sends a request to /_ping, with 200 as the only accepted status.
 */
#include "transport/exchange.h"
#include "vazivedereziv/system.h"

namespace detail = vazivedereziv::detail;

bool System::ping(boost::optional<DockerError&> error) {
  HTTPRequest request;
  request.path = "/_ping";
  return detail::call(request, {200}, error);
}
