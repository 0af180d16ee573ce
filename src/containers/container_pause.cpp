/*
 * Pauses and unpauses a named container, each method handing run_command a POST, its own path
 * suffix and the caller's error record.
 */
#include "containers/container_command.h"
#include "vazivedereziv/container.h"

namespace detail = vazivedereziv::detail;

void Container::pause(const std::string& name, boost::optional<DockerError&> error) {
  detail::run_command(name, HTTPRequest::POST, "/pause", {}, {}, error);
}

void Container::unpause(const std::string& name, boost::optional<DockerError&> error) {
  detail::run_command(name, HTTPRequest::POST, "/unpause", {}, {}, error);
}
