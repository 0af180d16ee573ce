#include "containers/container_command.h"
#include "vazivedereziv/container.h"

namespace detail = vazivedereziv::detail;

namespace {

// Seconds the engine waits after its stop signal before it kills.
const char kStopSeconds[] = "10";

}  // namespace

void Container::start(const std::string& name, boost::optional<DockerError&> error) {
  detail::run_command(name, HTTPRequest::POST, "/start", {}, {{"Content-Type", "application/json"}},
                      error);
}

void Container::stop(const std::string& name, boost::optional<DockerError&> error) {
  detail::run_thawing_command(name, "/stop", {{"t", kStopSeconds}}, error);
}

void Container::restart(const std::string& name, boost::optional<DockerError&> error) {
  detail::run_thawing_command(name, "/restart", {{"t", kStopSeconds}}, error);
}

void Container::kill(const std::string& name, boost::optional<DockerError&> error) {
  detail::run_command(name, HTTPRequest::POST, "/kill", {}, {}, error);
}

void Container::rename(const std::string& name, const std::string& new_name,
                       boost::optional<DockerError&> error) {
  // The profile of the old name stays as it is. The new name travels in
  // the query, encoded, and is the engine's to judge.
  detail::run_command(name, HTTPRequest::POST, "/rename", {{"name", new_name}}, {}, error);
}

void Container::remove(const std::string& name, boost::optional<DockerError&> error) {
  // The profile file stays on disk.
  detail::run_command(name, HTTPRequest::DELETE, "", {{"force", "1"}}, {}, error);
}
