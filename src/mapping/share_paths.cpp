#include "mapping/share_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "vozadazora.h"

namespace vazivedereziv {
namespace detail {

namespace {

typedef BoundPath::Lookup Lookup;

// The share named by the path's first component and its directory, as the
// share service gives it.
Lookup find_share(const std::string& path, std::string& share_name, std::string& share_path) {
  if (path.empty()) return BoundPath::empty_path;
  const std::string::size_type start = path.find_first_not_of('/');
  if (start == std::string::npos) return BoundPath::slashes_only;
  const std::string::size_type end = path.find('/', start);
  share_name = path.substr(start, end == std::string::npos ? std::string::npos : end - start);

  ZEPOSHARE* share = nullptr;
  // The service keeps nothing for us to release on failure.
  if (ZEPOShareGet(share_name.c_str(), &share) != 0) return BoundPath::unknown_share;
  share_path = (share != nullptr && share->szPath != nullptr) ? share->szPath : "";
  ZEPOShareFree(share);
  return BoundPath::found;
}

// The share's directory without its last component.
std::string volume_of(const std::string& share_path) {
  const std::string::size_type last_slash = share_path.rfind('/');
  return last_slash == std::string::npos ? share_path : share_path.substr(0, last_slash);
}

// Logs why a lookup found no share; true when it found one.
bool logged_lookup(Lookup lookup, const std::string& share_name) {
  switch (lookup) {
    case BoundPath::empty_path:
      VAZ_LOG("empty parameter");
      return false;
    case BoundPath::slashes_only:
      VAZ_LOG("bad parameter");
      return false;
    case BoundPath::unknown_share:
      VAZ_LOG("cannot get share path %s", share_name.c_str());
      return false;
    case BoundPath::found:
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

// The path with its symbolic links resolved on the host: the real path of
// its longest part that exists, followed by the rest, which does not exist
// yet (the engine makes it when it binds). Empty, with why, when it cannot
// be resolved: a link whose target does not exist would have the engine
// make its target, wherever it points; a folder that cannot be searched
// hides what lies below it. A relative path stays as it is.
std::string host_real_path(const std::string& path, std::string& why) {
  if (path.empty() || path[0] != '/') return path;
  std::string existing = path;
  std::string rest;
  for (;;) {
    char* resolved = realpath(existing.c_str(), nullptr);
    if (resolved != nullptr) {
      std::string real = resolved;
      std::free(resolved);
      if (!rest.empty()) real += (real == "/" ? "" : "/") + rest;
      return real;
    }
    const int failure = errno;
    if (failure != ENOENT && failure != ENOTDIR) {
      why = "its real path cannot be found: " + existing + ": " + std::strerror(failure);
      return std::string();
    }
    struct stat status;
    if (lstat(existing.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
      why = existing + " is a symbolic link to a place that does not exist";
      return std::string();
    }
    const std::string::size_type last = existing.find_last_of('/');
    const std::string part = existing.substr(last + 1);
    if (!part.empty()) rest = rest.empty() ? part : part + "/" + rest;
    existing = last == 0 ? "/" : existing.substr(0, last);
  }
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

// Why the host path of a found share may not be bound, or empty. Symbolic
// links count where they point: a link inside the share to /etc binds
// /etc. The check holds when the container is made; the engine follows
// the links again whenever it starts the container.
std::string escape_reason(const std::string& path, const std::string& share_path, const std::string& host) {
  const std::string reason = text_reason(path);
  if (!reason.empty()) return reason;
  if (path[0] != '/') return "a host path begins with \"/\" and the name of its share";
  if (!inside(host, share_path)) return "it lies outside its share's folder " + share_path;
  std::string why;
  const std::string real = host_real_path(host, why);
  if (real.empty()) return why;
  const std::string real_share = host_real_path(share_path, why);
  if (real_share.empty()) return "its share's folder " + share_path + ": " + why;
  if (!inside(real, real_share)) {
    return "its real path " + real + " lies outside its share's folder " + real_share;
  }
  return std::string();
}

}  // namespace

BoundPath resolve_bound_path(const std::string& path) {
  BoundPath bound;
  // Refused by its text, a path needs no share lookup.
  bound.refusal = text_reason(path);
  if (!bound.refusal.empty()) return bound;
  bound.lookup = find_share(path, bound.share_name, bound.share_path);
  if (bound.lookup != BoundPath::found) return bound;
  const std::string volume = volume_of(bound.share_path);
  if (volume.empty()) return bound;
  bound.host_path = join(path, volume);
  bound.refusal = escape_reason(path, bound.share_path, bound.host_path);
  return bound;
}

std::string _get_volume_from_virtual_path(const std::string& path) {
  std::string share_name;
  std::string share_path;
  if (!logged_lookup(find_share(path, share_name, share_path), share_name)) return std::string();
  return volume_of(share_path);
}

std::string logged_host_path(const std::string& path, const BoundPath& bound) {
  if (!bound.refusal.empty()) {
    VAZ_LOG("Refuse virtual path %s: %s", path.c_str(), bound.refusal.c_str());
    return std::string();
  }
  logged_lookup(bound.lookup, bound.share_name);
  if (bound.host_path.empty()) {
    VAZ_LOG("Failed to _get_volume_from_virtual_path(%s)", path.c_str());
    return std::string();
  }
  return bound.host_path;
}

std::string _virtual_path_to_real_path(const std::string& path) {
  return logged_host_path(path, resolve_bound_path(path));
}

std::string virtual_path_of(const std::string& real) {
  if (real.empty() || real[0] != '/') return std::string();
  const std::vector<std::string> parts = components(real);
  for (std::size_t index = 0; index < parts.size(); ++index) {
    std::string virtual_path;
    for (std::size_t rest = index; rest < parts.size(); ++rest) virtual_path += "/" + parts[rest];
    // The share named parts[index] must lie exactly where real says, and
    // the virtual path must resolve back to real, inside the share.
    const BoundPath bound = resolve_bound_path(virtual_path);
    if (bound.host_path.empty() || !bound.refusal.empty()) continue;
    if (components(bound.host_path) == parts) return virtual_path;
  }
  return std::string();
}

}  // namespace detail
}  // namespace vazivedereziv
