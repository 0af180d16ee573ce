#include "common/json_text.h"
#include "common/log.h"
#include "mapping/create_body.h"
#include "transport/exchange.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/profile.h"

namespace detail = vazivedereziv::detail;

boost::shared_ptr<Container> Container::create(const Profile& profile,
                                               boost::optional<DockerError&> error) {
  // Without a name the engine makes one up.
  if (!profile.name.empty() && !check_name(profile.name, error)) return boost::shared_ptr<Container>();
  // The body leaves out what it cannot carry faithfully; a container made
  // from it would run another command, or bind another folder, than the
  // profile says. Such a profile is refused before the engine hears of it.
  // One resolution of each binding serves the refusal and the body.
  const std::vector<detail::BoundPath> bound = detail::resolve_bindings(profile);
  const std::string refusal = detail::creation_refusal(profile, bound);
  if (!refusal.empty()) {
    VAZ_LOG("create %s: %s", profile.name.c_str(), refusal.c_str());
    detail::fail(error, detail::kLibraryFailure, refusal);
    return boost::shared_ptr<Container>();
  }

  HTTPRequest request;
  request.method = HTTPRequest::POST;
  request.path = "/containers/create";
  // The engine refuses a creation body without this content type.
  request.headers["Content-Type"] = "application/json";
  // The engine ignores "Name" in the body and names the container only
  // from this parameter.
  if (!profile.name.empty()) request.query["name"] = profile.name;
  request.body = detail::styled_json(detail::creation_body(profile, bound));

  const Json::Value reply = detail::call_json(request, {200, 201}, error);
  if (reply.isNull()) return boost::shared_ptr<Container>();
  const std::string id =
      reply.isObject() && reply["Id"].isString() ? reply["Id"].asString() : std::string();
  return load(id, error);
}
