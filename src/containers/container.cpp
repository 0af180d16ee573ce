#include "vazivedereziv/container.h"

#include <stdexcept>

#include "vazivedereziv/timestamps.h"

namespace {

// The string member key of object, or the empty string when it is missing
// or of another kind.
std::string string_member(const Json::Value& object, const char* key) {
  if (!object.isMember(key)) return std::string();
  const Json::Value& value = object[key];
  return value.isString() ? value.asString() : std::string();
}

// The boolean member key of object, or fallback when it is missing or of
// another kind.
bool bool_member(const Json::Value& object, const char* key, bool fallback) {
  if (!object.isMember(key)) return fallback;
  const Json::Value& value = object[key];
  return value.isBool() ? value.asBool() : fallback;
}

// The integer member key of object when it fits 32 bits, else 0.
int32_t int_member(const Json::Value& object, const char* key) {
  if (!object.isMember(key)) return 0;
  const Json::Value& value = object[key];
  return value.isInt() ? static_cast<int32_t>(value.asInt64()) : 0;
}

}  // namespace

Container::Container(const Json::Value& document) {
  apparmor_profile = document["AppArmorProfile"].asString();
  id = string_member(document, "Id");
  image = string_member(document, "Image");
  // The engine writes the name with a leading "/"; "/" alone names nothing.
  const std::string engine_name = string_member(document, "Name");
  if (engine_name.size() < 2) throw std::out_of_range("container document without a name");
  name = engine_name.substr(1);
  path = string_member(document, "Path");
  created = time_from_go(string_member(document, "Created"));
  if (!document.isMember("State")) return;

  const Json::Value& state = document["State"];
  // A state without a boolean "Paused" counts as paused.
  paused = bool_member(state, "Paused", true);
  restarting = bool_member(state, "Restarting", false);
  running = bool_member(state, "Running", false);
  finished_at = time_from_go(string_member(state, "FinishedAt"));
  started_at = time_from_go(string_member(state, "StartedAt"));
  exit_code = int_member(state, "ExitCode");
  pid = int_member(state, "Pid");

  // Podman before 4.3 named it "Healthcheck".
  const Json::Value& health_state = state.isMember("Health") ? state["Health"] : state["Healthcheck"];
  if (!health_state.isObject()) return;
  health = string_member(health_state, "Status");
  // An engine reports "none" for a container whose image check was turned
  // off, and Podman "" before the first check: no health either way.
  if (health == "none") health.clear();
  const Json::Value& checks = health_state["Log"];
  if (checks.isArray() && !checks.empty() && checks[checks.size() - 1].isObject()) {
    health_output = string_member(checks[checks.size() - 1], "Output");
  }
}

Json::Value Container::to_json() const {
  Json::Value document(Json::objectValue);
  document["AppArmorProfile"] = apparmor_profile;
  document["Id"] = id;
  document["Image"] = image;
  document["Name"] = "/" + name;
  document["Path"] = path;
  document["Created"] = time_to_go(created);
  Json::Value& state = document["State"];
  state["Paused"] = paused;
  state["Restarting"] = restarting;
  state["Running"] = running;
  state["FinishedAt"] = time_to_go(finished_at);
  state["StartedAt"] = time_to_go(started_at);
  state["ExitCode"] = exit_code;
  state["Pid"] = pid;
  if (!health.empty()) {
    Json::Value& health_state = state["Health"];
    health_state["Status"] = health;
    Json::Value check(Json::objectValue);
    check["Output"] = health_output;
    health_state["Log"].append(check);
  }
  return document;
}

std::string Container::status_string() const {
  // A container that does not run is exited whatever its other flags say.
  if (!running) return "exited";
  if (paused) return "paused";
  if (restarting) return "restarting";
  return "running";
}
