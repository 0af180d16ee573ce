/*
 * Folds paths to one plain text form and finds the share that holds a host path. Both the host
 * path and the folder reported by the share service pass through components() and joined(), so
 * they can be compared as strings.
 */
#include "stacks/stack_paths.h"

#include <sstream>
#include <vector>

#include <vozadazora.h>

namespace vazivedereziv {
namespace detail {
namespace {

std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream split(path);
  std::string part;
  while (std::getline(split, part, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." at the root is dropped: "/../a" becomes "/a".
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(part);
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += "/" + parts[i];
  return out.empty() ? "/" : out;
}

// The share's folder as the share service gives it, folded like a path;
// empty when the service does not know the share.
std::string share_folder(const std::string& name) {
  ZEPOSHARE* share = nullptr;
  if (ZEPOShareGet(name.c_str(), &share) != ZEPO_SHARE_OK || !share) return std::string();
  const std::string folder = share->szPath ? joined(components(share->szPath), components(share->szPath).size())
                                           : std::string();
  ZEPOShareFree(share);
  return folder;
}

}  // namespace

std::string absolute_path(const std::string& path, const std::string& base) {
  const std::string whole = !path.empty() && path[0] == '/' ? path : base + "/" + path;
  const std::vector<std::string> parts = components(whole);
  return joined(parts, parts.size());
}

std::string share_of_host_path(const std::string& host_path) {
  const std::vector<std::string> parts = components(host_path);
  // Deepest first: for "/vol/data/x" with share data at "/vol/data", x fails, data matches and the
  // result is "/data/x". An unknown share's empty folder can't match, as joined() never returns an
  // empty text.
  for (std::size_t i = parts.size(); i > 0; --i) {
    if (share_folder(parts[i - 1]) != joined(parts, i)) continue;
    std::string out = "/" + parts[i - 1];
    for (std::size_t j = i; j < parts.size(); ++j) out += "/" + parts[j];
    return out;
  }
  return std::string();
}

}  // namespace detail
}  // namespace vazivedereziv
