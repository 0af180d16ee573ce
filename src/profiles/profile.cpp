/*
 * Builds a Profile from JSON, writes one back, and checks a restart policy text and a number of
 * CPU shares. The reader takes plain members through small helpers that put a default in place of
 * a member of the wrong kind, and hands nested records to their own from_json, whose exceptions
 * pass through. The writer leaves several keys out when there is nothing to save, so the reader
 * must cope with their absence. The two checks stand apart from reading: a profile with a refused
 * restart policy still loads, and an empty text from a check means no problem.
 */
#include "vazivedereziv/profile.h"

#include <climits>
#include <string>

namespace {

// Looking a key up on a const value gives null for an absent member and adds nothing. Null is no
// bool, so an absent member reads as false, and so do 1 and "true".
bool bool_member(const Json::Value& value, const char* key) {
  const Json::Value& member = value[key];
  return member.isBool() && member.asBool();
}

std::string string_member(const Json::Value& value, const char* key) {
  const Json::Value& member = value[key];
  return member.isString() ? member.asString() : std::string();
}

// A number beyond the 32-bit range fails isInt() and gives the fallback, where asInt() alone would
// throw.
int32_t int_member(const Json::Value& value, const char* key, int32_t fallback) {
  const Json::Value& member = value[key];
  return member.isInt() ? member.asInt() : fallback;
}

int64_t int64_member(const Json::Value& value, const char* key, int64_t fallback) {
  const Json::Value& member = value[key];
  // isInt64() also takes a whole real such as 1e9; only true integers count,
  // as for the 32-bit members.
  const bool integer = member.type() == Json::intValue || member.type() == Json::uintValue;
  // An unsigned number above INT64_MAX passes the kind test but not isInt64(), so it gives the
  // fallback instead of an exception.
  return integer && member.isInt64() ? member.asInt64() : fallback;
}

// Whether text is a decimal count from 0 to INT32_MAX, digits only.
bool retry_count(const std::string& text) {
  // INT32_MAX has ten digits. Refusing longer text, leading zeros included, means the stoll below
  // sees at most 9999999999, which it can hold.
  if (text.empty() || text.size() > 10) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  // Ten digits can still be too much: 2147483647 passes, 2147483648 does not.
  return std::stoll(text) <= INT32_MAX;
}

// Keeps the order of the array. A missing list arrives as null, which iterates as empty; an
// exception from one element ends the whole read.
template <typename Record>
void append_records(const Json::Value& array, std::vector<Record>& records) {
  for (const Json::Value& element : array) records.push_back(Record::from_json(element));
}

template <typename Record>
void put_records(const std::vector<Record>& records, const char* key, Json::Value& value) {
  // An empty collection leaves its key out.
  for (const Record& record : records) value[key].append(record.to_json());
}

}  // namespace

// Gives an empty pointer when value is no object or lacks a required key, so the caller must test
// the result as well as expect exceptions.
boost::shared_ptr<Profile> Profile::from_json(const Json::Value& value) {
  if (!value.isObject()) return boost::shared_ptr<Profile>();
  // Only presence counts: an "id" of 7 passes here and leaves id empty, since string_member takes
  // nothing but text.
  if (!value.isMember("id") || !value.isMember("image") || !value.isMember("name")) {
    return boost::shared_ptr<Profile>();
  }
  boost::shared_ptr<Profile> profile(new Profile());
  profile->id = string_member(value, "id");
  profile->image = string_member(value, "image");
  profile->name = string_member(value, "name");
  profile->enabled = bool_member(value, "enabled");
  profile->exporting = bool_member(value, "exporting");
  profile->is_package = bool_member(value, "is_package");
  profile->is_kibo = bool_member(value, "is_kibo");
  profile->kibo_bind_share = string_member(value, "kibo_bind_share");
  profile->kibo_bind_interface = string_member(value, "kibo_bind_interface");
  profile->priviledged = bool_member(value, "priviledged");
  profile->enable_publish_all_ports = bool_member(value, "enable_publish_all_ports");
  // The sub-records are read without kind tests; what they cannot convert
  // throws from here to the caller.
  profile->shortcut = ShortCut::from_json(value["shortcut"]);
  profile->env_variables = EnvironmentVariables::from_json(value["env_variables"]);
  profile->cpu_priority = int_member(value, "cpu_priority", 50);
  profile->memory_limit = int64_member(value, "memory_limit", 0);
  // Kept as the file has it (a text of another kind reads as none): create
  // refuses what the engine would not take.
  if (value.isMember("restart_policy")) {
    const Json::Value& policy = value["restart_policy"];
    profile->restart_policy = policy.isString() ? policy.asString() : std::string(kNoRestart);
  }
  profile->cmd = string_member(value, "cmd");
  append_records(value["links"], profile->links);
  append_records(value["port_bindings"], profile->port_bindings);
  append_records(value["volume_bindings"], profile->volume_bindings);
  append_records(value["networks"], profile->networks);
  // [] sets entrypoint to an empty list, while a missing key leaves it unset.
  if (value.isMember("entrypoint")) {
    std::vector<std::string> words;
    for (const Json::Value& word : value["entrypoint"]) words.push_back(word.asString());
    profile->entrypoint = words;
  }
  // Missing labels are null and give no names; a list or a text in their place makes
  // getMemberNames throw.
  for (const std::string& key : value["labels"].getMemberNames()) {
    profile->labels[key] = value["labels"][key].asString();
  }
  // A healthcheck of null is still a member, so it sets a check with no test words and zero
  // numbers.
  if (value.isMember("healthcheck")) profile->healthcheck = HealthCheck::from_json(value["healthcheck"]);
  profile->user = string_member(value, "user");
  profile->working_dir = string_member(value, "working_dir");
  return profile;
}

// Each key written here is read in from_json; a key added to one side alone does not survive a
// save and a load.
Json::Value Profile::to_json() const {
  Json::Value value(Json::objectValue);
  value["cmd"] = cmd;
  value["id"] = id;
  value["image"] = image;
  value["name"] = name;
  value["kibo_bind_share"] = kibo_bind_share;
  value["kibo_bind_interface"] = kibo_bind_interface;
  value["enabled"] = enabled;
  value["exporting"] = exporting;
  value["is_package"] = is_package;
  value["is_kibo"] = is_kibo;
  value["priviledged"] = priviledged;
  value["enable_publish_all_ports"] = enable_publish_all_ports;
  value["cpu_priority"] = cpu_priority;
  // Of the kind the JSON reader gives the number back as (unsigned above
  // the 32-bit range), so that the saved text is checked equal.
  value["memory_limit"] = memory_limit > INT32_MAX ? Json::Value(Json::UInt64(memory_limit))
                                                   : Json::Value(Json::Int64(memory_limit));
  if (restart_policy != kNoRestart) value["restart_policy"] = restart_policy;
  value["shortcut"] = ShortCut::to_json(shortcut);
  // Written in the form EnvironmentVariables::from_json reads. With no variables the loop never
  // touches the key, so it stays out.
  for (const EnvironmentVariables::value_type& entry : env_variables) {
    Json::Value element(Json::objectValue);
    element["key"] = entry.first;
    element["value"] = entry.second;
    value["env_variables"].append(element);
  }
  put_records(links, "links", value);
  put_records(port_bindings, "port_bindings", value);
  put_records(volume_bindings, "volume_bindings", value);
  put_records(networks, "networks", value);
  // Members that are not set stay out of the file.
  if (entrypoint) {
    // Made an array before the loop, so that an entrypoint that is set but empty is saved as []
    // and not as null.
    Json::Value& words = value["entrypoint"] = Json::Value(Json::arrayValue);
    for (const std::string& word : *entrypoint) words.append(word);
  }
  for (const auto& label : labels) value["labels"][label.first] = label.second;
  if (healthcheck) value["healthcheck"] = healthcheck->to_json();
  if (!user.empty()) value["user"] = user;
  if (!working_dir.empty()) value["working_dir"] = working_dir;
  return value;
}

std::string Profile::restart_policy_problem(const std::string& text) {
  if (text == "no" || text == "always" || text == "unless-stopped" || text == "on-failure") return std::string();
  const std::string on_failure = "on-failure:";
  // The compare must come first: substr throws when text is shorter than the prefix.
  // "on-failure:3" leaves "3" for retry_count; "on-failure:" leaves an empty text, which it
  // refuses.
  if (text.compare(0, on_failure.size(), on_failure) == 0 && retry_count(text.substr(on_failure.size()))) {
    return std::string();
  }
  return "\"" + text + "\" is not a restart policy (no, always, unless-stopped, on-failure or on-failure:N)";
}

std::string Profile::cpu_shares_problem(int64_t shares) {
  // Zero is let through ahead of the range test, whatever kMinCpuShares is.
  if (shares == 0 || (shares >= kMinCpuShares && shares <= kMaxCpuShares)) return std::string();
  return std::to_string(shares) + " is outside the CPU shares the engine takes (" + std::to_string(kMinCpuShares) +
         " to " + std::to_string(kMaxCpuShares) + ")";
}

// Takes the container of each link, not its alias, in link order; two links to one container give
// its name twice.
std::vector<std::string> Profile::dependency() const {
  std::vector<std::string> names;
  names.reserve(links.size());
  for (const Link& link : links) names.push_back(link.link_container);
  return names;
}
