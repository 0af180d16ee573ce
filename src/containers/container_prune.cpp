#include <boost/shared_ptr.hpp>

#include "common/json_maps.h"
#include "common/log.h"
#include "transport/exchange.h"
#include "transport/filters.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/profile.h"

namespace detail = vazivedereziv::detail;

namespace {

// Removes the profile of the container id that the engine removed, under
// the profile's write lock. A profile of the same name whose id is another
// (its container was made again meanwhile) is kept: it describes a
// container that is still there.
bool remove_profile_of(const std::string& id, std::string& removed_name) {
  const std::string name = Profile::id2name(id);
  if (name.empty()) return false;
  const boost::shared_ptr<Profile> profile = Profile::load(name, true);
  if (!profile || profile->id != id) {
    if (!profile) VAZ_LOG("Fail to remove the profile %s of pruned container %s.", name.c_str(), id.c_str());
    return false;
  }
  profile->remove();
  if (Profile::is_name(name)) {
    VAZ_LOG("Fail to remove the profile %s of pruned container %s.", name.c_str(), id.c_str());
    return false;
  }
  removed_name = name;
  return true;
}

}  // namespace

Json::Value Container::PruneReport::to_json() const {
  Json::Value value(Json::objectValue);
  value["containers_deleted"] = detail::json_array(deleted);
  value["space_reclaimed"] = static_cast<Json::UInt64>(space_reclaimed);
  value["profiles_removed"] = detail::json_array(profiles_removed);
  return value;
}

boost::optional<Container::PruneReport> Container::prune(const EngineFilters& filters,
                                                         boost::optional<DockerError&> error) {
  HTTPRequest request;
  request.method = HTTPRequest::POST;
  request.path = "/containers/prune";
  detail::put_filters(request, filters);
  // "ContainersDeleted" is null when nothing was removed.
  const Json::Value reply = detail::call_json(request, {200}, error, nullptr, [](const Json::Value& document) {
    if (!document.isObject()) return false;
    const Json::Value& deleted = document["ContainersDeleted"];
    const Json::Value& reclaimed = document["SpaceReclaimed"];
    return (deleted.isNull() || deleted.isArray()) && (reclaimed.isNull() || reclaimed.isUInt64());
  });
  if (reply.isNull()) return boost::none;
  PruneReport report;
  report.deleted = detail::text_list(reply["ContainersDeleted"]);
  report.space_reclaimed = reply["SpaceReclaimed"].isNull() ? 0 : reply["SpaceReclaimed"].asUInt64();
  for (const std::string& id : report.deleted) {
    std::string name;
    if (remove_profile_of(id, name)) report.profiles_removed.push_back(name);
  }
  return report;
}
