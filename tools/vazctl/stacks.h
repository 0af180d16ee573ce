/*
 * Declares the stack commands, each returning an exit code: config and up read a compose file and
 * can do without a name, ls lists the stacks, and the others need a stack's name as first operand.
 */
#ifndef VAZIVEDEREZIV_TOOLS_VAZCTL_STACKS_H_
#define VAZIVEDEREZIV_TOOLS_VAZCTL_STACKS_H_

#include "vazctl.h"

// The stack commands: multi-container apps from compose files.
namespace vazctl {

int run_stack_config(const Arguments& arguments);
int run_stack_up(const Arguments& arguments);
int run_stack_down(const Arguments& arguments);
int run_stack_ls(const Arguments& arguments);
int run_stack_ps(const Arguments& arguments);
int run_stack_logs(const Arguments& arguments);
int run_stack_stop(const Arguments& arguments);
int run_stack_start(const Arguments& arguments);
int run_stack_restart(const Arguments& arguments);

}  // namespace vazctl

#endif  // VAZIVEDEREZIV_TOOLS_VAZCTL_STACKS_H_
