/*
 * Turns the system records (version, info, disk use, prune report) into JSON objects with fixed
 * snake_case keys, and reads counts and flags out of JSON that may lack them. Nested records build
 * their own objects and the outer to_json puts them together, so a key is spelled in one place.
 * Counts go through count_json to keep their full 64 bits.
 */
#include "system/system_json.h"
#include "vazivedereziv/system.h"

namespace vazivedereziv {
namespace detail {

// Zero stands for a missing member, a wrong type and a negative number alike; a caller cannot tell
// these from a real 0.
uint64_t count_member(const Json::Value& value, const char* key) {
  if (!value.isObject()) return 0;
  const Json::Value& number = value[key];
  if (number.isUInt64()) return number.asUInt64();
  // Reached by fractions, which isUInt64 refuses: 2.7 gives 2. The bound lies below 2^64 (about
  // 1.845e19), since casting a larger double is undefined.
  if (number.isDouble() && number.asDouble() > 0 && number.asDouble() < 1.8e19) {
    return static_cast<uint64_t>(number.asDouble());
  }
  return 0;
}

// The isBool test comes before asBool, which would also convert numbers: 1 gives false here, as
// does a missing member.
bool flag_member(const Json::Value& value, const char* key) {
  return value.isObject() && value[key].isBool() && value[key].asBool();
}

}  // namespace detail
}  // namespace vazivedereziv

namespace {

Json::Value count_json(uint64_t count) { return Json::Value(static_cast<Json::UInt64>(count)); }

}  // namespace

Json::Value System::Version::to_json() const {
  Json::Value value(Json::objectValue);
  value["version"] = version;
  value["api_version"] = api_version;
  value["min_api_version"] = min_api_version;
  value["os"] = os;
  value["arch"] = arch;
  value["kernel_version"] = kernel_version;
  return value;
}

Json::Value System::Info::to_json() const {
  Json::Value value(Json::objectValue);
  value["containers"] = count_json(containers);
  value["containers_running"] = count_json(containers_running);
  value["containers_paused"] = count_json(containers_paused);
  value["containers_stopped"] = count_json(containers_stopped);
  value["images"] = count_json(images);
  value["storage_driver"] = storage_driver;
  value["logging_driver"] = logging_driver;
  value["cgroup_driver"] = cgroup_driver;
  value["cgroup_version"] = cgroup_version;
  value["memory_total"] = count_json(memory_total);
  value["cpus"] = count_json(cpus);
  value["name"] = name;
  value["server_version"] = server_version;
  // Starts as an array, so no warnings gives [] and not null.
  Json::Value list(Json::arrayValue);
  for (const std::string& warning : warnings) list.append(warning);
  value["warnings"] = list;
  return value;
}

Json::Value System::DiskUse::Item::to_json() const {
  Json::Value value(Json::objectValue);
  value["id"] = id;
  value["name"] = name;
  value["size"] = count_json(size);
  value["active"] = active;
  return value;
}

Json::Value System::DiskUse::Category::to_json(bool with_items) const {
  Json::Value value(Json::objectValue);
  value["count"] = count_json(count);
  value["active"] = count_json(active);
  value["size"] = count_json(size);
  value["reclaimable"] = count_json(reclaimable);
  // Without items the "items" key is absent; with them an empty category still has [].
  if (with_items) {
    Json::Value list(Json::arrayValue);
    for (const Item& item : items) list.append(item.to_json());
    value["items"] = list;
  }
  return value;
}

Json::Value System::DiskUse::to_json(bool with_items) const {
  Json::Value value(Json::objectValue);
  value["images"] = images.to_json(with_items);
  value["containers"] = containers.to_json(with_items);
  value["volumes"] = volumes.to_json(with_items);
  value["build_cache"] = build_cache.to_json(with_items);
  return value;
}

// Networks add nothing to the sum: 100 for containers, 20 for volumes and 3 for images give 123.
uint64_t System::PruneReport::space_reclaimed() const {
  return containers.space_reclaimed + volumes.space_reclaimed + images.space_reclaimed;
}

Json::Value System::PruneReport::to_json() const {
  Json::Value value(Json::objectValue);
  value["containers"] = containers.to_json();
  value["networks"] = networks.to_json();
  value["volumes"] = volumes.to_json();
  value["images"] = images.to_json();
  value["space_reclaimed"] = count_json(space_reclaimed());
  return value;
}
