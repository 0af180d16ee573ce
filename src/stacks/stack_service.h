#ifndef VAZIVEDEREZIV_SRC_STACKS_STACK_SERVICE_H_
#define VAZIVEDEREZIV_SRC_STACKS_STACK_SERVICE_H_

#include <map>
#include <string>
#include <vector>

#include "vazivedereziv/profile.h"
#include "vazivedereziv/stack.h"

namespace vazivedereziv {
namespace detail {

// The labels of the compose runtimes.
extern const char kProjectLabel[];
extern const char kServiceLabel[];
extern const char kNumberLabel[];
extern const char kHashLabel[];
extern const char kOneoffLabel[];
extern const char kWorkingDirLabel[];
extern const char kConfigFilesLabel[];
extern const char kDependsOnLabel[];
extern const char kNetworkLabel[];
extern const char kVolumeLabel[];

// words as one command line that split_command gives back word for word.
std::string quote_words(const std::vector<std::string>& words);
// The hash of everything that makes the service's container what it is:
// equal hashes, an equal container.
std::string service_config_hash(const Stack& stack, const StackService& service);
// The profile of the service's container: its settings, the engine names
// of its networks (each with the service's name as an alias) and volumes,
// its binds as share paths, and the project's labels.
Profile service_profile(const Stack& stack, const StackService& service);
// A network's or volume's labels with the project's.
std::map<std::string, std::string> resource_labels(const Stack& stack, const StackResource& resource,
                                                   bool network);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_STACKS_STACK_SERVICE_H_
