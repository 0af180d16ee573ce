/*
 * Removes unused volumes through the engine and reports which ones went and how much space that
 * freed.
 */
#include "common/json_maps.h"
#include "transport/exchange.h"
#include "transport/filters.h"
#include "vazivedereziv/volume.h"

namespace detail = vazivedereziv::detail;

boost::optional<Volume::PruneReport> Volume::prune(const EngineFilters& filters,
                                                   boost::optional<DockerError&> error) {
  HTTPRequest request;
  request.method = HTTPRequest::POST;
  request.path = "/volumes/prune";
  detail::put_filters(request, filters);
  // "VolumesDeleted" is null when nothing was removed.
  const Json::Value reply = detail::call_json(request, {200}, error, nullptr, [](const Json::Value& document) {
    if (!document.isObject()) return false;
    const Json::Value& deleted = document["VolumesDeleted"];
    const Json::Value& reclaimed = document["SpaceReclaimed"];
    // A missing key reads as null and passes; a size of -1 or 1.5 rejects the whole reply.
    return (deleted.isNull() || deleted.isArray()) && (reclaimed.isNull() || reclaimed.isUInt64());
  });
  // None means no usable reply, whereas a prune that removed nothing still returns a report, with
  // an empty list.
  if (reply.isNull()) return boost::none;
  PruneReport report;
  report.deleted = detail::text_list(reply["VolumesDeleted"]);
  report.space_reclaimed = reply["SpaceReclaimed"].isNull() ? 0 : reply["SpaceReclaimed"].asUInt64();
  return report;
}
