/*
 * Turns the engine's volume JSON into Volume objects, and volumes and prune reports into JSON for
 * callers. The two forms differ: the constructor reads capitalised keys such as "Name", while
 * to_json writes lower-case ones, so its output cannot be read back by the constructor.
 */
#include "vazivedereziv/volume.h"

#include "common/json_maps.h"
#include "common/json_text.h"
#include "vazivedereziv/timestamps.h"

namespace detail = vazivedereziv::detail;

Json::Value Volume::PruneReport::to_json() const {
  Json::Value value(Json::objectValue);
  value["volumes_deleted"] = detail::json_array(deleted);
  // The cast selects jsoncpp's unsigned 64-bit constructor whatever integer type the field has.
  value["space_reclaimed"] = static_cast<Json::UInt64>(space_reclaimed);
  return value;
}

Volume::Volume() : created_at(boost::posix_time::not_a_date_time) {}

Volume::Volume(const Json::Value& document) : Volume() {
  using detail::member;
  using detail::string_member;
  name = string_member(document, "Name");
  driver = string_member(document, "Driver");
  mountpoint = string_member(document, "Mountpoint");
  scope = string_member(document, "Scope");
  created_at = time_from_go(string_member(document, "CreatedAt"));
  // Both are null for a volume made without any.
  labels = detail::text_map(member(document, "Labels"));
  options = detail::text_map(member(document, "Options"));
}

Json::Value Volume::to_json() const {
  Json::Value value(Json::objectValue);
  value["name"] = name;
  value["driver"] = driver;
  value["mountpoint"] = mountpoint;
  value["scope"] = scope;
  // A special time, such as a default-constructed volume's not-a-date-time, is written as JSON
  // null.
  value["created_at"] = created_at.is_special() ? Json::Value() : Json::Value(time_to_go(created_at));
  value["labels"] = detail::json_object(labels);
  value["options"] = detail::json_object(options);
  return value;
}
