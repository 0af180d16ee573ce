// Placeholder: replaced by the real implementation.
#include "vazivedereziv/profile.h"

std::string Profile::status_string() const { return "empty"; }
std::vector<std::string> Profile::dependency() const { return {}; }
