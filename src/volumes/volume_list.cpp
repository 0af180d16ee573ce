/*
 * Lists the volumes that match the filters, sorted by name whatever order the engine sent.
 */
#include <algorithm>

#include "transport/exchange.h"
#include "transport/filters.h"
#include "vazivedereziv/volume.h"

namespace detail = vazivedereziv::detail;

std::vector<Volume> Volume::list(const EngineFilters& filters, boost::optional<DockerError&> error) {
  HTTPRequest request;
  request.method = HTTPRequest::GET;
  request.path = "/volumes";
  detail::put_filters(request, filters);
  // {"Volumes": [...], "Warnings": [...]}; "Volumes" is null for none.
  const Json::Value document = detail::call_json(request, {200}, error, nullptr, [](const Json::Value& reply) {
    if (!reply.isObject()) return false;
    const Json::Value& volumes = reply["Volumes"];
    return volumes.isNull() || volumes.isArray();
  });
  std::vector<Volume> volumes;
  // A failed call and an engine with no matching volumes both give an empty vector, so the result
  // alone does not tell them apart.
  if (document.isNull()) return volumes;
  for (const Json::Value& entry : document["Volumes"]) {
    if (entry.isObject()) volumes.push_back(Volume(entry));
  }
  // Names compare by bytes, so "B" comes before "a"; equal names keep the engine's order.
  std::stable_sort(volumes.begin(), volumes.end(),
                   [](const Volume& a, const Volume& b) { return a.name < b.name; });
  return volumes;
}
