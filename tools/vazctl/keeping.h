#ifndef VAZIVEDEREZIV_TOOLS_VAZCTL_KEEPING_H_
#define VAZIVEDEREZIV_TOOLS_VAZCTL_KEEPING_H_

#include "vazctl.h"

// The commands that keep containers running and current: update, upgrade,
// pause and unpause.
namespace vazctl {

int run_update(const Arguments& arguments);
int run_upgrade(const Arguments& arguments);
int run_pause(const Arguments& arguments);
int run_unpause(const Arguments& arguments);

}  // namespace vazctl

#endif  // VAZIVEDEREZIV_TOOLS_VAZCTL_KEEPING_H_
