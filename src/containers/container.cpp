// Placeholder: replaced by the real implementation.
#include "vazivedereziv/container.h"

Container::Container(const Json::Value&) {}
Json::Value Container::to_json() const { return Json::Value(); }
std::string Container::status_string() const { return "exited"; }
