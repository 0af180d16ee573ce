/*
 * Sends the engine a DELETE for one volume, with force=1 only on request, and passes 200 and 204
 * as accepted statuses.
 */
#include "transport/exchange.h"
#include "vazivedereziv/volume.h"

namespace detail = vazivedereziv::detail;

bool Volume::remove(const std::string& name, bool force, boost::optional<DockerError&> error) {
  HTTPRequest request;
  request.method = HTTPRequest::DELETE;
  request.path = "/volumes/" + detail::path_segment(name);
  if (force) request.query["force"] = "1";
  return detail::call(request, {200, 204}, error);
}
