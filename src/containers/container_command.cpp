#include "containers/container_command.h"

#include <boost/shared_ptr.hpp>

#include "vazivedereziv/container.h"
#include "vazivedereziv/profile.h"

namespace vazivedereziv {
namespace detail {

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

}  // namespace detail
}  // namespace vazivedereziv
