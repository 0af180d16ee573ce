/*
 * Asks the engine for its version and copies the reply's members into a Version, or returns none
 * when call_json yields null.
 */
#include "common/json_text.h"
#include "transport/exchange.h"
#include "vazivedereziv/system.h"

namespace detail = vazivedereziv::detail;

boost::optional<System::Version> System::version(boost::optional<DockerError&> error) {
  HTTPRequest request;
  request.path = "/version";
  const Json::Value reply = detail::call_json(request, {200}, error, nullptr,
                                              [](const Json::Value& document) { return document.isObject(); });
  // The check passed above accepts objects only, so null can't be a valid answer; even an empty {}
  // goes on to fill a Version.
  if (reply.isNull()) return boost::none;
  Version version;
  version.version = detail::string_member(reply, "Version");
  version.api_version = detail::string_member(reply, "ApiVersion");
  version.min_api_version = detail::string_member(reply, "MinAPIVersion");
  version.os = detail::string_member(reply, "Os");
  version.arch = detail::string_member(reply, "Arch");
  version.kernel_version = detail::string_member(reply, "KernelVersion");
  return version;
}
