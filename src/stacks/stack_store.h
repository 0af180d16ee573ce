#ifndef VAZIVEDEREZIV_SRC_STACKS_STACK_STORE_H_
#define VAZIVEDEREZIV_SRC_STACKS_STACK_STORE_H_

#include <string>
#include <vector>

namespace vazivedereziv {
namespace detail {

// The stack folder, with its trailing slash: "stacks/" beside the profile
// folder ("/var/packages/Docker/stacks/" for "/var/packages/Docker/etc/").
std::string stacks_directory();
// Whether name can name a stack's folder: a project name (a-z, 0-9, "_",
// "-"), not beginning with ".".
bool is_stack_name(const std::string& name);
// The kept checked configuration of the stack name.
std::string stack_config_file(const std::string& name);
// Keeps the stack's compose file, its ".env" text (none: no ".env") and its
// checked configuration in its folder, each written to a temporary file,
// fsynced and renamed into place, the configuration last. False with why
// otherwise.
bool keep_stack_files(const std::string& name, const std::string& file_text, const std::string& env_text,
                      const std::string& config_text, std::string& why);
// Removes the kept files and the stack's folder (only those: a folder
// holding anything else stays, logged).
bool forget_stack_files(const std::string& name);
// The sorted names of the stacks whose compose file is kept.
std::vector<std::string> kept_stack_names();

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_STACKS_STACK_STORE_H_
