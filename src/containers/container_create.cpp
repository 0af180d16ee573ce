#include "common/json_text.h"
#include "common/log.h"
#include "mapping/create_body.h"
#include "transport/exchange.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/network.h"
#include "vazivedereziv/profile.h"

namespace vazivedereziv {
namespace detail {
namespace {

// Whether every network of the profile exists; otherwise the record holds
// the engine's answer for the first that does not. Docker takes a network
// that does not exist both as the network mode of a new container and for
// a stopped one to connect to, and fails only when the container starts.
bool networks_exist(const Profile& profile, ErrorRecord error) {
  for (const NetworkAttachment& network : profile.networks) {
    if (Network::inspect(network.name, error).isNull()) {
      VAZ_LOG("create %s: network %s cannot be used", profile.name.c_str(), network.name.c_str());
      return false;
    }
  }
  return true;
}

// Connects the container id, just created and not started, to the
// profile's networks after the first (the creation attached it to that
// one). A network that refuses it leaves a container that is not the one
// the profile describes and that nothing describes: it is removed again,
// and the record keeps the refusal. True when every network took it.
bool connect_networks(const Profile& profile, const std::string& id, ErrorRecord error) {
  for (std::size_t index = 1; index < profile.networks.size(); ++index) {
    const NetworkAttachment& network = profile.networks[index];
    DockerError refusal;
    if (Network::connect(network.name, id, network.aliases, refusal)) continue;
    VAZ_LOG("create %s: network %s refused the container (%u); removing it again", profile.name.c_str(),
            network.name.c_str(), static_cast<unsigned>(refusal.code));
    // Not Container::remove: that would adopt the container first.
    HTTPRequest request;
    request.method = HTTPRequest::DELETE;
    request.path = "/containers/" + path_segment(id);
    request.query["force"] = "1";
    if (!call(request, {204}, boost::none)) {
      VAZ_LOG("create %s: the container %s is left", profile.name.c_str(), id.c_str());
    }
    fail(error, refusal.code, refusal.message);
    return false;
  }
  return true;
}

}  // namespace
}  // namespace detail
}  // namespace vazivedereziv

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

  if (!detail::networks_exist(profile, error)) return boost::shared_ptr<Container>();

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
  if (!detail::connect_networks(profile, id, error)) return boost::shared_ptr<Container>();
  return load(id, error);
}
