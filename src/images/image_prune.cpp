/*
 * Asks the engine to remove unused images and sorts its reply into untagged references, deleted
 * ids and the space won back. The reply's shape is checked in the function passed to call_json, so
 * the code that fills the report can convert members directly. The report can then be written as
 * JSON under the library's own member names.
 */
#include "common/json_maps.h"
#include "common/json_text.h"
#include "transport/exchange.h"
#include "transport/filters.h"
#include "vazivedereziv/image.h"

namespace detail = vazivedereziv::detail;

Json::Value Image::PruneReport::to_json() const {
  Json::Value value(Json::objectValue);
  value["images_untagged"] = detail::json_array(untagged);
  value["images_deleted"] = detail::json_array(deleted);
  value["space_reclaimed"] = static_cast<Json::UInt64>(space_reclaimed);
  return value;
}

boost::optional<Image::PruneReport> Image::prune(bool all, const EngineFilters& filters,
                                                 boost::optional<DockerError&> error) {
  HTTPRequest request;
  request.method = HTTPRequest::POST;
  request.path = "/images/prune";
  // The engine removes only untagged images unless told "dangling=false".
  EngineFilters sent = filters;
  // A "dangling" filter given by the caller wins over the all flag; the change is made to a copy,
  // so the caller's filters stay as they were.
  if (all && sent.count("dangling") == 0) sent["dangling"] = {"false"};
  detail::put_filters(request, sent);
  // "ImagesDeleted" is null when nothing was removed; each entry names one
  // untagged reference or one deleted image or layer.
  const Json::Value reply = detail::call_json(request, {200}, error, nullptr, [](const Json::Value& document) {
    if (!document.isObject()) return false;
    const Json::Value& deleted = document["ImagesDeleted"];
    const Json::Value& reclaimed = document["SpaceReclaimed"];
    // A negative or fractional SpaceReclaimed is no unsigned integer and rejects the whole reply.
    if (!(deleted.isNull() || deleted.isArray()) || !(reclaimed.isNull() || reclaimed.isUInt64())) return false;
    for (const Json::Value& entry : deleted) {
      if (!entry.isObject()) return false;
      const Json::Value& untagged = entry["Untagged"];
      const Json::Value& gone = entry["Deleted"];
      // Both members may be absent, since reading a missing member of a const value yields null.
      if (!(untagged.isNull() || untagged.isString()) || !(gone.isNull() || gone.isString())) return false;
    }
    return true;
  });
  if (reply.isNull()) return boost::none;
  PruneReport report;
  for (const Json::Value& entry : reply["ImagesDeleted"]) {
    const std::string untagged = detail::string_member(entry, "Untagged");
    const std::string deleted = detail::string_member(entry, "Deleted");
    // An entry normally fills one of the two lists; empty text is left out, so neither list holds
    // blank names.
    if (!untagged.empty()) report.untagged.push_back(untagged);
    if (!deleted.empty()) report.deleted.push_back(deleted);
  }
  report.space_reclaimed = reply["SpaceReclaimed"].isNull() ? 0 : reply["SpaceReclaimed"].asUInt64();
  return report;
}
