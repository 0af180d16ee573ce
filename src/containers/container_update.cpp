#include <string>

#include <boost/shared_ptr.hpp>
#include <json/value.h>

#include "common/json_text.h"
#include "mapping/create_body.h"
#include "transport/exchange.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/profile.h"

namespace vazivedereziv {
namespace detail {
namespace {

const char kNoPolicyUpdate[] =
    "the engine cannot change the restart policy of an existing container (its Docker API has no update)";

// Why changes cannot be sent, naming the member; empty when they can.
std::string update_refusal(const Container::Update& changes) {
  // The engine reads 0 as "leave it": a limit cannot be lifted this way.
  if (changes.memory_limit && *changes.memory_limit <= 0) {
    return "memory_limit " + std::to_string(*changes.memory_limit) + " is not above 0";
  }
  if (changes.cpu_shares) {
    const std::string problem =
        *changes.cpu_shares == 0 ? std::string("0 is outside the CPU shares the engine takes (") +
                                       std::to_string(Profile::kMinCpuShares) + " to " +
                                       std::to_string(Profile::kMaxCpuShares) + ")"
                                 : Profile::cpu_shares_problem(*changes.cpu_shares);
    if (!problem.empty()) return "cpu_shares " + problem;
  }
  if (changes.restart_policy) {
    const std::string problem = Profile::restart_policy_problem(*changes.restart_policy);
    if (!problem.empty()) return "restart_policy " + problem;
  }
  return std::string();
}

// The limit of memory and swap together that goes with a new memory limit:
// the engine refuses a memory limit above the one the container has (and
// Docker takes a container without one as having 0). A container with a
// swap limit gets twice the new limit, as the engine gives a container
// created with a memory limit alone; one without keeps none (-1).
// swap_limit: the container's "HostConfig"/"MemorySwap".
int64_t swap_with(int64_t memory_limit, int64_t swap_limit) { return swap_limit > 0 ? memory_limit * 2 : -1; }

// The engine's update body.
Json::Value update_body(const Container::Update& changes, int64_t swap_limit) {
  Json::Value body(Json::objectValue);
  if (changes.memory_limit) {
    body["Memory"] = Json::Int64(*changes.memory_limit);
    body["MemorySwap"] = Json::Int64(swap_with(*changes.memory_limit, swap_limit));
  }
  if (changes.cpu_shares) body["CpuShares"] = *changes.cpu_shares;
  if (changes.restart_policy) body["RestartPolicy"] = restart_policy_json(*changes.restart_policy);
  return body;
}

// The same in the resources form of Podman's own API.
Json::Value podman_update_body(const Container::Update& changes, int64_t swap_limit) {
  Json::Value body(Json::objectValue);
  if (changes.memory_limit) {
    body["memory"]["limit"] = Json::Int64(*changes.memory_limit);
    body["memory"]["swap"] = Json::Int64(swap_with(*changes.memory_limit, swap_limit));
  }
  if (changes.cpu_shares) body["cpu"]["shares"] = Json::UInt64(*changes.cpu_shares);
  return body;
}

// Whether a 404 came from an engine that has no such endpoint at all
// rather than no such container: Podman's router answers an unknown path
// with a plain "Not Found", where a missing container gets a JSON error.
bool no_such_endpoint(const DockerError& failure) {
  Json::Value body;
  return failure.code == 404 && !(parse_json(failure.message, body, false) && body.isObject());
}

// Sends the update; the engine's Docker API first, and Podman's own API
// where the first has no update (Podman before 5.0): that one changes the
// limits but not the restart policy.
bool send_update(const std::string& name, const Container::Update& changes, int64_t swap_limit,
                 ErrorRecord error) {
  HTTPRequest request;
  request.method = HTTPRequest::POST;
  request.path = "/containers/" + path_segment(name) + "/update";
  request.headers["Content-Type"] = "application/json";
  request.body = compact_json(update_body(changes, swap_limit));
  DockerError failure;
  if (call(request, {200, 204}, failure)) return true;
  if (!no_such_endpoint(failure)) {
    fail(error, failure.code, failure.message);
    return false;
  }
  if (changes.restart_policy) {
    fail(error, failure.code, kNoPolicyUpdate);
    return false;
  }
  request.path = "/v4.0.0/libpod/containers/" + path_segment(name) + "/update";
  request.body = compact_json(podman_update_body(changes, swap_limit));
  return call(request, {200, 201, 204}, error);
}

}  // namespace
}  // namespace detail
}  // namespace vazivedereziv

namespace detail = vazivedereziv::detail;

void Container::update(const std::string& name, const Update& changes, boost::optional<DockerError&> error) {
  const std::string refusal = detail::update_refusal(changes);
  if (!refusal.empty()) {
    detail::fail(error, detail::kLibraryFailure, refusal);
    return;
  }
  if (!changes.memory_limit && !changes.cpu_shares && !changes.restart_policy) return;

  // Held, exclusively locked, until the profile matches the engine again.
  const boost::shared_ptr<Profile> profile = to_profile(name, error);
  if (!profile) return;

  int64_t swap_limit = 0;
  if (changes.memory_limit) {
    const Json::Value document = inspect(name, error);
    if (document.isNull()) return;
    const Json::Value& swap = detail::member(detail::member(document, "HostConfig"), "MemorySwap");
    if (swap.isInt64()) swap_limit = swap.asInt64();
  }

  if (!detail::send_update(name, changes, swap_limit, error)) return;

  if (changes.memory_limit) profile->memory_limit = *changes.memory_limit;
  if (changes.cpu_shares) profile->cpu_priority = *changes.cpu_shares;
  if (changes.restart_policy) profile->restart_policy = *changes.restart_policy;
  if (!profile->save()) {
    detail::fail(error, detail::kLibraryFailure,
                 "the engine took the update, but the profile of " + profile->name + " could not be saved");
  }
}
