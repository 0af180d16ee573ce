#ifndef VAZIVEDEREZIV_TOOLS_VAZCTL_GLOBAL_OPTIONS_H_
#define VAZIVEDEREZIV_TOOLS_VAZCTL_GLOBAL_OPTIONS_H_

#include <string>
#include <vector>

namespace vazctl {

// The options before the command word, which choose the engine and the
// profile folder for the library's settings:
//   -H|--host unix://PATH   the engine's socket; else DOCKER_HOST when set
//                           and not empty; else the library's default
//   --profiles DIR          the profile folder; else VAZ_PROFILE_DIR when
//                           set and not empty; else the library's default
//   --receive-limit SECONDS the library's receive limit
// Takes them out of words and puts the result in force. Only Unix sockets:
// another scheme, a path the library refuses, or an option without its
// value prints one line and returns kUsage; otherwise kOk.
int apply_global_options(std::vector<std::string>& words);

// The overview's lines about them.
extern const char kGlobalOptionsHelp[];

}  // namespace vazctl

#endif  // VAZIVEDEREZIV_TOOLS_VAZCTL_GLOBAL_OPTIONS_H_
