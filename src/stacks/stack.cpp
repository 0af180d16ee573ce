// The stack record: its order of services and its written forms.

#include <set>

#include <yaml-cpp/yaml.h>

#include "vazivedereziv/stack.h"

namespace {

Json::Value string_array(const std::vector<std::string>& words) {
  // Starting from arrayValue makes an empty list come out as [] and not null, so a command or
  // entrypoint that is set but empty stays distinct from one that is absent.
  Json::Value out(Json::arrayValue);
  for (const std::string& word : words) out.append(word);
  return out;
}

Json::Value string_map(const std::map<std::string, std::string>& values) {
  Json::Value out(Json::objectValue);
  for (const auto& value : values) out[value.first] = value.second;
  return out;
}

// A duration as compose files write it: "90s", "250ms".
std::string duration_text(int64_t nanoseconds) {
  // Ordered from largest to smallest, so the first exact divisor gives the shortest text without
  // losing precision: 90000000000 gives "90s", while 1500000000 is no whole number of seconds and
  // gives "1500ms". Units are not mixed, and zero gives "0s". The last size, 1, divides every
  // value, so the loop itself always returns.
  static const struct {
    int64_t size;
    const char* unit;
  } kUnits[] = {{1000000000, "s"}, {1000000, "ms"}, {1000, "us"}, {1, "ns"}};
  for (const auto& unit : kUnits) {
    if (nanoseconds % unit.size == 0) return std::to_string(nanoseconds / unit.size) + unit.unit;
  }
  return std::to_string(nanoseconds) + "ns";
}

// Shared by networks and volumes: network says whether "internal" may be written, and
// Stack::to_json() passes false for volumes. Fields at their default are left out.
Json::Value resource_json(const StackResource& resource, bool network) {
  Json::Value out(Json::objectValue);
  out["name"] = resource.name;
  if (resource.external) out["external"] = true;
  if (!resource.driver.empty()) out["driver"] = resource.driver;
  if (network && resource.internal) out["internal"] = true;
  if (!resource.labels.empty()) out["labels"] = string_map(resource.labels);
  return out;
}

// Writes a JSON value as YAML: mappings and lists in block style, texts
// quoted where YAML would read them as something else.
void emit(YAML::Emitter& out, const Json::Value& value) {
  if (value.isObject()) {
    out << YAML::BeginMap;
    // jsoncpp hands out member names sorted, so services and their fields appear in alphabetical
    // order here, not in the order of the stack's vectors.
    for (const std::string& key : value.getMemberNames()) {
      out << YAML::Key << key << YAML::Value;
      emit(out, value[key]);
    }
    out << YAML::EndMap;
  } else if (value.isArray()) {
    out << YAML::BeginSeq;
    for (const Json::Value& item : value) emit(out, item);
    out << YAML::EndSeq;
  } else if (value.isNull()) {
    out << YAML::Null;
  } else if (value.isBool()) {
    out << value.asBool();
  } else if (value.isInt64()) {
    // The signed test comes first, so the unsigned branch sees just the numbers above the int64
    // range.
    out << value.asInt64();
  } else if (value.isUInt64()) {
    out << value.asUInt64();
  } else {
    // Read back, a "$" would start a variable.
    std::string text;
    // For example "$HOME" is written as "$$HOME", which interpolate() turns back into "$HOME".
    for (char c : value.asString()) text += c == '$' ? std::string("$$") : std::string(1, c);
    out << YAML::DoubleQuoted << text;
  }
}

}  // namespace

// The one rule for container names: service "web" of project "shop" is "shop-web-1" unless the
// service names its container. dependency_met() finds a dependency's container through this name.
std::string StackService::container_name_in(const std::string& project) const {
  return container_name.empty() ? project + "-" + name + "-1" : container_name;
}

// Writes what differs from the empty record: empty texts, zero numbers and false flags mean "not
// given" and are left out. The networks key is the exception among the lists and is written even
// when empty.
Json::Value StackService::to_json() const {
  Json::Value out(Json::objectValue);
  out["image"] = image;
  if (!container_name.empty()) out["container_name"] = container_name;
  if (command) out["command"] = string_array(*command);
  if (entrypoint) out["entrypoint"] = string_array(*entrypoint);
  if (!environment.empty()) {
    Json::Value variables(Json::objectValue);
    for (const std::string& entry : environment) {
      // Split at the first "=", so "URL=a=b" gives URL the value "a=b". A later entry for the same
      // variable replaces an earlier one.
      const std::string::size_type equals = entry.find('=');
      variables[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    out["environment"] = variables;
  }
  if (!ports.empty()) {
    Json::Value list(Json::arrayValue);
    for (const StackPort& port : ports) {
      Json::Value item(Json::objectValue);
      item["target"] = port.target;
      // Port 0 means that no host port was chosen, so the key is left out.
      if (port.published != 0) item["published"] = std::to_string(port.published);
      if (!port.host_ip.empty()) item["host_ip"] = port.host_ip;
      item["protocol"] = port.protocol;
      list.append(item);
    }
    out["ports"] = list;
  }
  if (!volumes.empty()) {
    Json::Value list(Json::arrayValue);
    for (const StackMount& mount : volumes) {
      Json::Value item(Json::objectValue);
      item["type"] = mount.type;
      if (!mount.source.empty()) item["source"] = mount.source;
      item["target"] = mount.target;
      if (mount.read_only) item["read_only"] = true;
      list.append(item);
    }
    out["volumes"] = list;
  }
  if (!depends_on.empty()) {
    Json::Value map(Json::objectValue);
    // Indexing turns the missing member into an object before the condition is set. A service
    // listed twice keeps its last condition.
    for (const StackDependency& dependency : depends_on) map[dependency.service]["condition"] = dependency.condition;
    out["depends_on"] = map;
  }
  if (!restart.empty()) out["restart"] = restart;
  Json::Value networks_json(Json::objectValue);
  for (const StackAttachment& attachment : networks) {
    // Stays null for an attachment without aliases, which emit() writes as a YAML null under the
    // network's key; the first assignment turns it into an object.
    Json::Value item(Json::nullValue);
    if (!attachment.aliases.empty()) item["aliases"] = string_array(attachment.aliases);
    networks_json[attachment.network] = item;
  }
  out["networks"] = networks_json;
  if (!labels.empty()) out["labels"] = string_map(labels);
  if (healthcheck) {
    Json::Value check(Json::objectValue);
    check["test"] = string_array(healthcheck->test);
    if (healthcheck->interval) check["interval"] = duration_text(healthcheck->interval);
    if (healthcheck->timeout) check["timeout"] = duration_text(healthcheck->timeout);
    if (healthcheck->start_period) check["start_period"] = duration_text(healthcheck->start_period);
    if (healthcheck->retries) check["retries"] = static_cast<Json::Int64>(healthcheck->retries);
    out["healthcheck"] = check;
  }
  if (mem_limit) out["mem_limit"] = static_cast<Json::Int64>(mem_limit);
  if (cpu_shares) out["cpu_shares"] = static_cast<Json::Int64>(cpu_shares);
  if (!user.empty()) out["user"] = user;
  if (!working_dir.empty()) out["working_dir"] = working_dir;
  if (privileged) out["privileged"] = true;
  return out;
}

std::vector<std::string> Stack::start_order() const {
  // Repeatedly the first service, in file order, whose dependencies are all
  // placed; read() has refused cycles and unknown services.
  std::vector<std::string> order;
  std::set<std::string> placed;
  while (order.size() < services.size()) {
    bool progress = false;
    // With web depending on db and written first, the first scan skips web and places db, and the
    // second places web: db, web.
    for (const StackService& candidate : services) {
      if (placed.count(candidate.name)) continue;
      bool ready = true;
      for (const StackDependency& dependency : candidate.depends_on) {
        ready = ready && placed.count(dependency.service) != 0;
      }
      if (!ready) continue;
      order.push_back(candidate.name);
      placed.insert(candidate.name);
      progress = true;
      // Scanning again from the top lets an earlier service that has just become ready go before
      // later ones, which keeps the result as close to file order as the dependencies allow.
      break;
    }
    if (!progress) break;  // a cycle: only a record not made by read()
  }
  return order;
}

// The pointer leads into services, so it holds only while that vector is unchanged; null when no
// service has the name.
const StackService* Stack::service(const std::string& wanted) const {
  for (const StackService& candidate : services) {
    if (candidate.name == wanted) return &candidate;
  }
  return nullptr;
}

Json::Value Stack::to_json() const {
  Json::Value out(Json::objectValue);
  out["name"] = name;
  Json::Value services_json(Json::objectValue);
  for (const StackService& one : services) services_json[one.name] = one.to_json();
  out["services"] = services_json;
  if (!networks.empty()) {
    Json::Value map(Json::objectValue);
    // The map is under the key by which services refer to the network, while the engine's name for
    // it goes inside as "name".
    for (const StackResource& network : networks) map[network.key] = resource_json(network, true);
    out["networks"] = map;
  }
  if (!volumes.empty()) {
    Json::Value map(Json::objectValue);
    for (const StackResource& volume : volumes) map[volume.key] = resource_json(volume, false);
    out["volumes"] = map;
  }
  return out;
}

std::string Stack::to_yaml() const {
  YAML::Emitter out;
  emit(out, to_json());
  // The emitter owns the text behind c_str(), so it is copied before out goes away.
  return std::string(out.c_str()) + "\n";
}
