#ifndef VAZIVEDEREZIV_SPLIT_COMMAND_H_
#define VAZIVEDEREZIV_SPLIT_COMMAND_H_

#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "vazivedereziv/export.h"

// Splits a command line into words with shell-like quoting ('…', "…",
// $'…') and backslash escapes. No list when the whole text does not match:
// a partial list is never returned.
VAZ_EXPORT boost::optional<std::vector<std::string>> split_command(const std::string& text);

#endif  // VAZIVEDEREZIV_SPLIT_COMMAND_H_
