#ifndef VAZIVEDEREZIV_SRC_STACKS_STACK_PATHS_H_
#define VAZIVEDEREZIV_SRC_STACKS_STACK_PATHS_H_

#include <string>

namespace vazivedereziv {
namespace detail {

// path made absolute against base (when relative) with "." and ".."
// components and repeated slashes folded by their text; no link is
// followed.
std::string absolute_path(const std::string& path, const std::string& base);

// The share form ("/SHARE/rest") of an absolute host path that lies in a
// shared folder: the deepest leading component whose share, as the share
// service gives it, lies exactly at the path up to that component. Empty
// when no share holds the path.
std::string share_of_host_path(const std::string& host_path);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_STACKS_STACK_PATHS_H_
