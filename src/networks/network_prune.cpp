/*
 * Asks the engine to remove unused networks that match the filters and reports the ones it
 * deleted.
 */
#include "common/json_maps.h"
#include "common/json_text.h"
#include "transport/exchange.h"
#include "transport/filters.h"
#include "vazivedereziv/network.h"

namespace detail = vazivedereziv::detail;

boost::optional<Network::PruneReport> Network::prune(const EngineFilters& filters,
                                                     boost::optional<DockerError&> error) {
  HTTPRequest request;
  request.method = HTTPRequest::POST;
  request.path = "/networks/prune";
  detail::put_filters(request, filters);
  // "NetworksDeleted" is null when nothing was removed.
  const Json::Value reply = detail::call_json(request, {200}, error, nullptr, [](const Json::Value& document) {
    if (!document.isObject()) return false;
    // A missing key also reads as null here, so a reply without the list passes as nothing
    // removed.
    const Json::Value& deleted = document["NetworksDeleted"];
    return deleted.isNull() || deleted.isArray();
  });
  // No report means the call failed; a prune that removed nothing still returns a report, with an
  // empty list.
  if (reply.isNull()) return boost::none;
  PruneReport report;
  report.deleted = detail::text_list(reply["NetworksDeleted"]);
  return report;
}
