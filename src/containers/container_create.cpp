// Placeholder: replaced by the real implementation.
#include "vazivedereziv/container.h"
#include "vazivedereziv/profile.h"

boost::shared_ptr<Container> Container::create(const Profile&, boost::optional<DockerError&>) { return boost::shared_ptr<Container>(); }
boost::shared_ptr<Profile> Container::to_profile(const std::string&, boost::optional<DockerError&>) { return boost::shared_ptr<Profile>(); }
