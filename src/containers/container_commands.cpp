// Placeholder: replaced by the real implementation.
#include "vazivedereziv/container.h"

void Container::start(const std::string&, boost::optional<DockerError&>) {}
void Container::stop(const std::string&, boost::optional<DockerError&>) {}
void Container::restart(const std::string&, boost::optional<DockerError&>) {}
void Container::kill(const std::string&, boost::optional<DockerError&>) {}
void Container::rename(const std::string&, const std::string&, boost::optional<DockerError&>) {}
void Container::remove(const std::string&, boost::optional<DockerError&>) {}
