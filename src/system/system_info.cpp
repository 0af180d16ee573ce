/*
 * Asks the engine for its general information and copies the chosen fields into a plain structure.
 * One request gives everything, so the values come from the same reply. A failed call gives none,
 * while a missing field does not fail the call.
 */
#include "common/json_text.h"
#include "system/system_json.h"
#include "transport/exchange.h"
#include "vazivedereziv/system.h"

namespace detail = vazivedereziv::detail;

boost::optional<System::Info> System::info(boost::optional<DockerError&> error) {
  HTTPRequest request;
  request.path = "/info";
  const Json::Value reply = detail::call_json(request, {200}, error, nullptr,
                                              [](const Json::Value& document) { return document.isObject(); });
  if (reply.isNull()) return boost::none;
  Info info;
  // An absent or negative number reads as 0, so a caller cannot tell a true zero from a value the
  // engine did not report.
  info.containers = detail::count_member(reply, "Containers");
  info.containers_running = detail::count_member(reply, "ContainersRunning");
  info.containers_paused = detail::count_member(reply, "ContainersPaused");
  info.containers_stopped = detail::count_member(reply, "ContainersStopped");
  info.images = detail::count_member(reply, "Images");
  info.storage_driver = detail::string_member(reply, "Driver");
  info.logging_driver = detail::string_member(reply, "LoggingDriver");
  info.cgroup_driver = detail::string_member(reply, "CgroupDriver");
  info.cgroup_version = detail::string_member(reply, "CgroupVersion");
  info.memory_total = detail::count_member(reply, "MemTotal");
  info.cpus = detail::count_member(reply, "NCPU");
  info.name = detail::string_member(reply, "Name");
  info.server_version = detail::string_member(reply, "ServerVersion");
  // null when there is none.
  const Json::Value& warnings = detail::member(reply, "Warnings");
  if (warnings.isArray()) {
    for (const Json::Value& warning : warnings) {
      // Entries that are not text are skipped, as asString would throw on an array or object.
      if (warning.isString()) info.warnings.push_back(warning.asString());
    }
  }
  return info;
}
