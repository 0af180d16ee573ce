#ifndef VAZIVEDEREZIV_SRC_MAPPING_SHARE_PATHS_H_
#define VAZIVEDEREZIV_SRC_MAPPING_SHARE_PATHS_H_

#include <string>

namespace vazivedereziv {
namespace detail {

// The volume that holds the share named by the first component of the
// virtual path (leading slashes skipped): the share's directory from the
// share service without its last component ("/volume1/docker" gives
// "/volume1"). Empty, after a log line, when the path is empty or slashes
// only, or the share service does not know the share.
std::string _get_volume_from_virtual_path(const std::string& path);

// The real path of a virtual path: the path itself when it already begins
// with the bytes of its volume, else the volume followed by the path. Empty,
// after log lines, when the volume is not found or share_escape refuses the
// path.
std::string _virtual_path_to_real_path(const std::string& path);

// Why the virtual path may not be bound: it has a ".." component or a ":",
// or its share is found and its real path lies outside the share's folder.
// Empty when it may, and when its share is not found (which
// _virtual_path_to_real_path reports). Writes no log line.
std::string share_escape(const std::string& path);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_MAPPING_SHARE_PATHS_H_
