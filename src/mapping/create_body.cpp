// Placeholder: replaced by the real implementation.
#include "vazivedereziv/profile.h"

Json::Value Profile::to_container_json() const { return Json::Value(); }
Json::Value EnvironmentVariables::to_json() const { return Json::Value(); }
std::string PortBinding::to_container_json_key() const { return std::string(); }
