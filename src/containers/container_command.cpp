#include "containers/container_command.h"

#include <boost/shared_ptr.hpp>

#include "vazivedereziv/container.h"
#include "vazivedereziv/profile.h"

namespace vazivedereziv {
namespace detail {

namespace {

HTTPRequest command_request(const std::string& name, const std::string& suffix, const Fields& query) {
  HTTPRequest request;
  request.method = HTTPRequest::POST;
  request.path = "/containers/" + path_segment(name) + suffix;
  request.query = query;
  return request;
}

}  // namespace

void run_command(const std::string& name, HTTPRequest::Method method, const std::string& suffix,
                 const Fields& query, const Fields& headers, ErrorRecord error) {
  // The profile keeps its file exclusively locked until it is released, so
  // no other process changes the profile while the engine acts on it.
  const boost::shared_ptr<Profile> profile = Container::to_profile(name, error);
  if (!profile) return;

  HTTPRequest request;
  request.method = method;
  request.path = "/containers/" + path_segment(name) + suffix;
  request.query = query;
  request.headers = headers;
  call(request, {204}, error);
}

void run_thawing_command(const std::string& name, const std::string& suffix, const Fields& query,
                         ErrorRecord error) {
  const boost::shared_ptr<Profile> profile = Container::to_profile(name, error);
  if (!profile) return;

  const HTTPRequest request = command_request(name, suffix, query);
  DockerError refusal;
  if (call(request, {204}, refusal)) return;
  // Podman refuses a paused container with 500 ("container state
  // improper"); any other answer is one of its own.
  if (refusal.code == 500) {
    const boost::shared_ptr<Container> record = Container::load(name);
    if (record && record->paused) {
      if (call(command_request(name, "/unpause", {}), {204}, boost::none)) {
        call(request, {204}, error);
        return;
      }
    }
  }
  fail(error, refusal.code, refusal.message);
}

}  // namespace detail
}  // namespace vazivedereziv
