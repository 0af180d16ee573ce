#include "common/json_text.h"
#include "common/log.h"
#include "mapping/create_body.h"
#include "transport/exchange.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/profile.h"

namespace detail = vazivedereziv::detail;

boost::shared_ptr<Container> Container::create(const Profile& profile,
                                               boost::optional<DockerError&> error) {
  // The body leaves out what it cannot carry faithfully; a container made
  // from it would run another command, or bind another folder, than the
  // profile says. Such a profile is refused before the engine hears of it.
  const std::string refusal = detail::creation_refusal(profile);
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
  request.body = detail::styled_json(profile.to_container_json());

  const Json::Value reply = detail::call_json(request, {200, 201}, error);
  if (reply.isNull()) return boost::shared_ptr<Container>();
  const std::string id =
      reply.isObject() && reply["Id"].isString() ? reply["Id"].asString() : std::string();
  return load(id, error);
}
