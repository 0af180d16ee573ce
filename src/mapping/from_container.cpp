// Placeholder: replaced by the real implementation.
#include "vazivedereziv/profile.h"

boost::shared_ptr<Profile> Profile::from_container_json(const Json::Value&) { return boost::shared_ptr<Profile>(new Profile()); }
PortBinding PortBinding::from_container_json(const std::string&, const Json::Value&) { return PortBinding(); }
EnvironmentVariables EnvironmentVariables::from_container_json(const Json::Value&) { return EnvironmentVariables(); }
