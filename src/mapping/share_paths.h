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

// A virtual path as one share lookup and the host's file system resolve it.
struct BoundPath {
  enum Lookup { found, empty_path, slashes_only, unknown_share };
  Lookup lookup = empty_path;
  std::string share_name;
  std::string share_path;  // the share's directory, as the share service gives it
  // The host path the engine binds: the share's volume joined with the
  // virtual path. Empty when the share or its volume is not found.
  std::string host_path;
  // Why host_path may not be bound, or empty: a ".." component or a ":",
  // a path without its leading "/", or a real path (symbolic links
  // resolved on the host) that lies outside the share's real folder.
  std::string refusal;
};

// Resolves path with one question to the share service and no log line.
BoundPath resolve_bound_path(const std::string& path);

// The real path of a virtual path (resolve_bound_path's host_path). Empty,
// after log lines, when the volume is not found or the path is refused.
std::string _virtual_path_to_real_path(const std::string& path);

// The host path of bound for the creation body; empty, after the log lines
// of _virtual_path_to_real_path, when it has none or is refused.
std::string logged_host_path(const std::string& path, const BoundPath& bound);

// The virtual path ("/SHARE/path") whose real path is the absolute host
// path real, found by asking the share service for each of real's
// components in turn as a share name; empty when real lies under no share,
// or its virtual path would not be bound back to real (resolve_bound_path
// refuses it, or gives another host path). For
// binds read back from the engine. Writes no log line.
std::string virtual_path_of(const std::string& real);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_MAPPING_SHARE_PATHS_H_
