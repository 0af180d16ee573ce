/*
 * Lists the networks that match the filters, sorted by name in byte order, so "B" comes before
 * "a". Networks of the same name keep the engine's order.
 */
#include <algorithm>

#include "transport/exchange.h"
#include "transport/filters.h"
#include "vazivedereziv/network.h"

namespace detail = vazivedereziv::detail;

std::vector<Network> Network::list(const EngineFilters& filters, boost::optional<DockerError&> error) {
  HTTPRequest request;
  request.method = HTTPRequest::GET;
  request.path = "/networks";
  detail::put_filters(request, filters);
  const Json::Value document =
      detail::call_json(request, {200}, error, nullptr, [](const Json::Value& list) { return list.isArray(); });
  std::vector<Network> networks;
  // A null document has nothing to iterate, so a failed call ends in an empty list, just like a
  // filter that matches nothing; only error can tell them apart.
  for (const Json::Value& entry : document) {
    if (entry.isObject()) networks.push_back(Network(entry));
  }
  std::stable_sort(networks.begin(), networks.end(),
                   [](const Network& a, const Network& b) { return a.name < b.name; });
  return networks;
}
