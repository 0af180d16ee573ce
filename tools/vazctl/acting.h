#ifndef VAZIVEDEREZIV_TOOLS_VAZCTL_ACTING_H_
#define VAZIVEDEREZIV_TOOLS_VAZCTL_ACTING_H_

#include "vazctl.h"

// The commands that act inside containers and on images: exec and rmi
// (pull with a login lives beside pull).
namespace vazctl {

int run_exec(const Arguments& arguments);
int run_rmi(const Arguments& arguments);

}  // namespace vazctl

#endif  // VAZIVEDEREZIV_TOOLS_VAZCTL_ACTING_H_
