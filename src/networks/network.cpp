/*
 * Turns the engine's JSON description of a network into a Network, and writes a Network out again
 * as JSON of a different shape. The constructor reads the engine's capitalised keys, such as
 * "EnableIPv6", while to_json writes lower-case ones, such as "enable_ipv6", so its output cannot
 * be fed back to the constructor. Attached containers change form on the way: an object keyed by
 * container id comes in, an array whose entries carry the id goes out.
 */
#include "vazivedereziv/network.h"

#include <algorithm>

#include "common/json_maps.h"
#include "common/json_text.h"
#include "vazivedereziv/timestamps.h"

namespace detail = vazivedereziv::detail;

namespace {

// True only for a JSON true: a number, null or a string such as "true" counts as false.
bool bool_of(const Json::Value& document, const char* key) {
  const Json::Value& value = detail::member(document, key);
  return value.isBool() && value.asBool();
}

// Special times, not_a_date_time included, become JSON null, so time_to_go is only given real
// dates.
Json::Value time_json(const boost::posix_time::ptime& time) {
  return time.is_special() ? Json::Value() : Json::Value(time_to_go(time));
}

}  // namespace

Json::Value Network::PruneReport::to_json() const {
  Json::Value value(Json::objectValue);
  value["networks_deleted"] = detail::json_array(deleted);
  return value;
}

Network::Network() : created(boost::posix_time::not_a_date_time) {}

// Delegates to the default constructor first; subnets and containers are then filled by push_back
// and rely on starting empty.
Network::Network(const Json::Value& document) : Network() {
  using detail::member;
  using detail::string_member;
  id = string_member(document, "Id");
  name = string_member(document, "Name");
  driver = string_member(document, "Driver");
  scope = string_member(document, "Scope");
  created = time_from_go(string_member(document, "Created"));
  internal = bool_of(document, "Internal");
  attachable = bool_of(document, "Attachable");
  enable_ipv6 = bool_of(document, "EnableIPv6");
  const Json::Value& ipam = member(document, "IPAM");
  ipam_driver = string_member(ipam, "Driver");
  const Json::Value& config = member(ipam, "Config");
  // Anything but an array, null included, leaves subnets empty. Within an array, entries that are
  // not objects are dropped: [null, {...}] gives one subnet.
  if (config.isArray()) {
    for (const Json::Value& range : config) {
      if (!range.isObject()) continue;
      Subnet subnet;
      subnet.subnet = string_member(range, "Subnet");
      subnet.gateway = string_member(range, "Gateway");
      subnets.push_back(subnet);
    }
  }
  labels = detail::text_map(member(document, "Labels"));
  options = detail::text_map(member(document, "Options"));
  const Json::Value& attached = member(document, "Containers");
  if (attached.isObject()) {
    // Member order is ascending by key: the container ids.
    for (Json::Value::const_iterator entry = attached.begin(); entry != attached.end(); ++entry) {
      Endpoint endpoint;
      // The id exists only as the member's key; the fields below come from its value.
      endpoint.container_id = entry.name();
      endpoint.name = string_member(*entry, "Name");
      endpoint.endpoint_id = string_member(*entry, "EndpointID");
      endpoint.mac_address = string_member(*entry, "MacAddress");
      endpoint.ipv4_address = string_member(*entry, "IPv4Address");
      endpoint.ipv6_address = string_member(*entry, "IPv6Address");
      containers.push_back(endpoint);
    }
  }
}

Json::Value Network::to_json() const {
  Json::Value value(Json::objectValue);
  value["id"] = id;
  value["name"] = name;
  value["created"] = time_json(created);
  value["scope"] = scope;
  value["driver"] = driver;
  value["internal"] = internal;
  value["attachable"] = attachable;
  value["enable_ipv6"] = enable_ipv6;
  // The assignment returns the member just stored, so writes through ipam and config land inside
  // value; plain copies would lose them.
  Json::Value& ipam = value["ipam"] = Json::Value(Json::objectValue);
  ipam["driver"] = ipam_driver;
  Json::Value& config = ipam["config"] = Json::Value(Json::arrayValue);
  for (const Subnet& subnet : subnets) {
    Json::Value range(Json::objectValue);
    range["subnet"] = subnet.subnet;
    range["gateway"] = subnet.gateway;
    config.append(range);
  }
  value["labels"] = detail::json_object(labels);
  value["options"] = detail::json_object(options);
  // Made an array up front, so a network without containers gives [] and not null.
  Json::Value& attached = value["containers"] = Json::Value(Json::arrayValue);
  for (const Endpoint& endpoint : containers) {
    Json::Value entry(Json::objectValue);
    entry["container_id"] = endpoint.container_id;
    entry["name"] = endpoint.name;
    entry["endpoint_id"] = endpoint.endpoint_id;
    entry["mac_address"] = endpoint.mac_address;
    entry["ipv4_address"] = endpoint.ipv4_address;
    entry["ipv6_address"] = endpoint.ipv6_address;
    attached.append(entry);
  }
  return value;
}
