/*
 * Converts the nested records of a profile between JSON and their structs. Profile::from_json and
 * Profile::to_json call these pairs, except that environment variables have only a reader here and
 * Profile::to_json writes their list itself. Some records accept more than one JSON form, and the
 * form read may differ from the one written back. A health check has a second writer with other
 * key names beside the one for the profile.
 */
#include "vazivedereziv/profile_records.h"

// The readers convert members with asBool/asInt/asString and do not test
// their kinds: a missing member reads as its default, and a member the JSON
// library cannot convert throws to the caller of the profile reader.

boost::optional<ShortCut> ShortCut::from_json(const Json::Value& value) {
  // A profile without a shortcut passes null here; its members are null too, asBool gives false,
  // and the result is none.
  if (!value["enable_shortcut"].asBool()) return boost::none;
  ShortCut shortcut;
  // "enable_status_page" is not read: the status page is what remains when
  // there is a shortcut but no web page.
  if (value["enable_web_page"].asBool()) shortcut.web_page_url = value["web_page_url"].asString();
  // Without a web page web_page_url stays unset, which is how to_json knows to write the status
  // page flag.
  return shortcut;
}

// The flags are derived from two facts. No shortcut: all false. A shortcut without a URL:
// enable_status_page is true. A shortcut with one: enable_web_page is true instead.
Json::Value ShortCut::to_json(const boost::optional<ShortCut>& shortcut) {
  // Tests whether a URL is set, not whether it has text, so an empty URL read with enable_web_page
  // on is still a web page.
  const bool web_page = shortcut && shortcut->web_page_url;
  Json::Value value(Json::objectValue);
  value["enable_shortcut"] = static_cast<bool>(shortcut);
  value["enable_status_page"] = shortcut && !web_page;
  value["enable_web_page"] = web_page;
  value["web_page_url"] = web_page ? *shortcut->web_page_url : std::string();
  return value;
}

Link Link::from_json(const Json::Value& value) {
  Link link;
  link.link_container = value["link_container"].asString();
  link.alias = value["alias"].asString();
  return link;
}

Json::Value Link::to_json() const {
  Json::Value value(Json::objectValue);
  value["link_container"] = link_container;
  value["alias"] = alias;
  return value;
}

PortBinding PortBinding::from_json(const Json::Value& value) {
  PortBinding binding;
  // A missing port reads as 0; a port written as text, such as "80", throws.
  binding.container_port = value["container_port"].asInt();
  binding.host_port = value["host_port"].asInt();
  // Exactly "udp"; every other text, "UDP" included, is tcp.
  binding.type = value["type"].asString() == "udp" ? udp : tcp;
  return binding;
}

Json::Value PortBinding::to_json() const {
  Json::Value value(Json::objectValue);
  value["container_port"] = container_port;
  value["host_port"] = host_port;
  // A type that is neither tcp nor udp is written as an empty text, which from_json reads back as
  // tcp.
  value["type"] = type == tcp ? "tcp" : type == udp ? "udp" : "";
  return value;
}

// Reads two key layouts: "volume" or "host" with "container", or else host_volume_file with
// mount_point, which leaves kind as a new record has it.
VolumeBinding VolumeBinding::from_json(const Json::Value& value) {
  VolumeBinding binding;
  if (value.isMember("volume") || value.isMember("host")) {
    // "volume" wins when both keys are present. {"volume": "data", "container": "/srv"} gives kind
    // volume, host_volume_file "data" and mount_point "/srv".
    binding.kind = value.isMember("volume") ? volume : host;
    binding.host_volume_file = value[binding.kind == volume ? "volume" : "host"].asString();
    binding.mount_point = value["container"].asString();
  } else {
    binding.host_volume_file = value["host_volume_file"].asString();
    binding.mount_point = value["mount_point"].asString();
  }
  binding.type = value["type"].asString();
  return binding;
}

Json::Value VolumeBinding::to_json() const {
  Json::Value value(Json::objectValue);
  // Must mirror the layouts of from_json, which learns the kind from the key alone.
  switch (kind) {
    case volume:
    case host:
      value[kind == volume ? "volume" : "host"] = host_volume_file;
      value["container"] = mount_point;
      break;
    case share:
    default:
      value["host_volume_file"] = host_volume_file;
      value["mount_point"] = mount_point;
      break;
  }
  value["type"] = type;
  return value;
}

NetworkAttachment NetworkAttachment::from_json(const Json::Value& value) {
  NetworkAttachment attachment;
  // This test must come before the lookups below, because looking up a key in a text value throws.
  // A bare "front" becomes an attachment of that name without aliases.
  if (value.isString()) {
    attachment.name = value.asString();
    return attachment;
  }
  attachment.name = value["name"].asString();
  for (const Json::Value& alias : value["aliases"]) attachment.aliases.push_back(alias.asString());
  return attachment;
}

// Writes the object form even for an attachment read from a bare text; without aliases their key
// stays out.
Json::Value NetworkAttachment::to_json() const {
  Json::Value value(Json::objectValue);
  value["name"] = name;
  for (const std::string& alias : aliases) value["aliases"].append(alias);
  return value;
}

EnvironmentVariables EnvironmentVariables::from_json(const Json::Value& value) {
  EnvironmentVariables variables;
  // Iterating a value that is neither an array nor an object yields nothing.
  for (const Json::Value& element : value) {
    // The file form is an array of objects; anything else is no entry.
    if (!element.isObject()) continue;
    std::string name;
    std::string text;
    // Walks the members so that their order does not matter and other keys are ignored; an element
    // without "value" keeps an empty text.
    for (Json::Value::const_iterator member = element.begin(); member != element.end(); ++member) {
      const std::string key = member.name();
      if (key == "key") {
        name = member->asString();
      } else if (key == "value") {
        text = member->asString();
      }
    }
    // insert keeps the first element of a name.
    variables.insert(value_type(name, text));
  }
  return variables;
}

// Missing numbers read as 0, the value both writers leave out, so an unset number survives a save
// and a load.
HealthCheck HealthCheck::from_json(const Json::Value& value) {
  HealthCheck check;
  for (const Json::Value& word : value["test"]) check.test.push_back(word.asString());
  check.interval = value["interval"].asInt64();
  check.timeout = value["timeout"].asInt64();
  check.start_period = value["start_period"].asInt64();
  check.retries = value["retries"].asInt64();
  return check;
}

Json::Value HealthCheck::to_json() const {
  Json::Value value(Json::objectValue);
  // Made an array first, so that a check without test words still writes [].
  Json::Value& words = value["test"] = Json::Value(Json::arrayValue);
  for (const std::string& word : test) words.append(word);
  if (interval) value["interval"] = static_cast<Json::Int64>(interval);
  if (timeout) value["timeout"] = static_cast<Json::Int64>(timeout);
  if (start_period) value["start_period"] = static_cast<Json::Int64>(start_period);
  if (retries) value["retries"] = static_cast<Json::Int64>(retries);
  return value;
}

// Follows the same rules as to_json under capitalised keys, which from_json does not read. A new
// field needs a line in both writers.
Json::Value HealthCheck::to_container_json() const {
  Json::Value value(Json::objectValue);
  Json::Value& words = value["Test"] = Json::Value(Json::arrayValue);
  for (const std::string& word : test) words.append(word);
  if (interval) value["Interval"] = static_cast<Json::Int64>(interval);
  if (timeout) value["Timeout"] = static_cast<Json::Int64>(timeout);
  if (start_period) value["StartPeriod"] = static_cast<Json::Int64>(start_period);
  if (retries) value["Retries"] = static_cast<Json::Int64>(retries);
  return value;
}

// Compares each field that from_json fills, and the order of the test words counts; a field left
// out here would let differing checks pass as equal.
bool HealthCheck::operator==(const HealthCheck& other) const {
  return test == other.test && interval == other.interval && timeout == other.timeout &&
         start_period == other.start_period && retries == other.retries;
}
