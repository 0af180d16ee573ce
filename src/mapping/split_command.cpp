// Placeholder: replaced by the real implementation.
#include "vazivedereziv/split_command.h"

boost::optional<std::vector<std::string>> split_command(const std::string&) { return boost::none; }
