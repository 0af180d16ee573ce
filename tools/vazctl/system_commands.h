#ifndef VAZIVEDEREZIV_TOOLS_VAZCTL_SYSTEM_COMMANDS_H_
#define VAZIVEDEREZIV_TOOLS_VAZCTL_SYSTEM_COMMANDS_H_

#include "vazctl.h"

// The commands about the engine as a whole: its version and state, the
// disk its objects take, and the prunes of containers, images and of
// everything unused at once.
namespace vazctl {

int run_version(const Arguments& arguments);
int run_info(const Arguments& arguments);
int run_system_df(const Arguments& arguments);
int run_system_prune(const Arguments& arguments);
int run_container_prune(const Arguments& arguments);
int run_image_prune(const Arguments& arguments);

}  // namespace vazctl

#endif  // VAZIVEDEREZIV_TOOLS_VAZCTL_SYSTEM_COMMANDS_H_
