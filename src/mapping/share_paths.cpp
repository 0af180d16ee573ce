#include "mapping/share_paths.h"

#include <string>
#include <vector>

#include "common/log.h"
#include "vozadazora.h"

namespace vazivedereziv {
namespace detail {

namespace {

enum class Lookup { found, empty_path, slashes_only, unknown_share };

// The share named by the path's first component and its directory, as the
// share service gives it.
Lookup find_share(const std::string& path, std::string& share_name, std::string& share_path) {
  if (path.empty()) return Lookup::empty_path;
  const std::string::size_type start = path.find_first_not_of('/');
  if (start == std::string::npos) return Lookup::slashes_only;
  const std::string::size_type end = path.find('/', start);
  share_name = path.substr(start, end == std::string::npos ? std::string::npos : end - start);

  ZEPOSHARE* share = nullptr;
  // The service keeps nothing for us to release on failure.
  if (ZEPOShareGet(share_name.c_str(), &share) != 0) return Lookup::unknown_share;
  share_path = (share != nullptr && share->szPath != nullptr) ? share->szPath : "";
  ZEPOShareFree(share);
  return Lookup::found;
}

// The share's directory without its last component.
std::string volume_of(const std::string& share_path) {
  const std::string::size_type last_slash = share_path.rfind('/');
  return last_slash == std::string::npos ? share_path : share_path.substr(0, last_slash);
}

// Logs why a lookup found no share; true when it found one.
bool logged_lookup(Lookup lookup, const std::string& share_name) {
  switch (lookup) {
    case Lookup::empty_path:
      VAZ_LOG("empty parameter");
      return false;
    case Lookup::slashes_only:
      VAZ_LOG("bad parameter");
      return false;
    case Lookup::unknown_share:
      VAZ_LOG("cannot get share path %s", share_name.c_str());
      return false;
    case Lookup::found:
      break;
  }
  return true;
}

std::string join(const std::string& path, const std::string& volume) {
  // A plain byte prefix: "/volume10/x" counts as already below "/volume1".
  if (path.compare(0, volume.size(), volume) == 0) return path;
  return volume + path;
}

// The path's components without empty ones and ".": "//a/./b/" gives a, b.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (start <= path.size()) {
    std::string::size_type end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

// Whether real lies in the folder share_path or is that folder, compared
// by components, so that neither "//" nor a byte prefix ("/volume1/docker2"
// of "/volume1/docker") can pass for it.
bool inside(const std::string& real, const std::string& share_path) {
  if (real.empty() || share_path.empty() || (real[0] == '/') != (share_path[0] == '/')) return false;
  const std::vector<std::string> folder = components(share_path);
  const std::vector<std::string> parts = components(real);
  if (parts.size() < folder.size()) return false;
  for (std::size_t i = 0; i < folder.size(); ++i) {
    if (parts[i] != folder[i]) return false;
  }
  return true;
}

// Why a virtual path may not be bound whatever its share, or empty. The
// engine reads ".." in a bind's host path, so a path that climbs out of its
// share reaches any folder of the host; and it cuts a bind at its first
// ":", so a colon in the path ends it early.
std::string text_reason(const std::string& path) {
  if (path.find(':') != std::string::npos) return "\":\" cannot be part of a bound path";
  for (const std::string& part : components(path)) {
    if (part == "..") return "\"..\" cannot be part of a bound path";
  }
  return std::string();
}

// Why the real path of a found share may not be bound, or empty.
std::string escape_reason(const std::string& path, const std::string& share_path,
                          const std::string& real) {
  const std::string reason = text_reason(path);
  if (!reason.empty()) return reason;
  if (!inside(real, share_path)) return "it lies outside its share's folder " + share_path;
  return std::string();
}

// A virtual path as the share service resolves it, found without log lines.
struct Resolved {
  Lookup lookup;
  std::string share_name;
  std::string share_path;
  std::string real;    // empty when the share or its volume is not found
  std::string reason;  // with real: why it may not be bound, or empty
};

Resolved resolve(const std::string& path) {
  Resolved resolved;
  resolved.lookup = find_share(path, resolved.share_name, resolved.share_path);
  if (resolved.lookup != Lookup::found) return resolved;
  const std::string volume = volume_of(resolved.share_path);
  if (volume.empty()) return resolved;
  resolved.real = join(path, volume);
  resolved.reason = escape_reason(path, resolved.share_path, resolved.real);
  return resolved;
}

}  // namespace

std::string _get_volume_from_virtual_path(const std::string& path) {
  std::string share_name;
  std::string share_path;
  if (!logged_lookup(find_share(path, share_name, share_path), share_name)) return std::string();
  return volume_of(share_path);
}

std::string _virtual_path_to_real_path(const std::string& path) {
  const Resolved resolved = resolve(path);
  logged_lookup(resolved.lookup, resolved.share_name);
  if (resolved.real.empty()) {
    VAZ_LOG("Failed to _get_volume_from_virtual_path(%s)", path.c_str());
    return std::string();
  }
  if (!resolved.reason.empty()) {
    VAZ_LOG("Refuse virtual path %s: %s", path.c_str(), resolved.reason.c_str());
    return std::string();
  }
  return resolved.real;
}

std::string share_escape(const std::string& path) {
  const std::string reason = text_reason(path);
  if (!reason.empty()) return reason;
  // A share that is not found is _virtual_path_to_real_path's to report.
  return resolve(path).reason;
}

}  // namespace detail
}  // namespace vazivedereziv
