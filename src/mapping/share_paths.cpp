#include "mapping/share_paths.h"

#include <string>

#include "common/log.h"
#include "vozadazora.h"

namespace vazivedereziv {
namespace detail {

std::string _get_volume_from_virtual_path(const std::string& path) {
  if (path.empty()) {
    VAZ_LOG("empty parameter");
    return std::string();
  }
  const std::string::size_type start = path.find_first_not_of('/');
  if (start == std::string::npos) {
    VAZ_LOG("bad parameter");
    return std::string();
  }
  const std::string::size_type end = path.find('/', start);
  const std::string share_name = path.substr(start, end == std::string::npos ? std::string::npos : end - start);

  ZEPOSHARE* share = nullptr;
  if (ZEPOShareGet(share_name.c_str(), &share) != 0) {
    // The service keeps nothing for us to release on failure.
    VAZ_LOG("cannot get share path %s", share_name.c_str());
    return std::string();
  }
  const std::string share_path = (share != nullptr && share->szPath != nullptr) ? share->szPath : "";
  ZEPOShareFree(share);

  const std::string::size_type last_slash = share_path.rfind('/');
  return last_slash == std::string::npos ? share_path : share_path.substr(0, last_slash);
}

std::string _virtual_path_to_real_path(const std::string& path) {
  const std::string volume = _get_volume_from_virtual_path(path);
  if (volume.empty()) {
    VAZ_LOG("Failed to _get_volume_from_virtual_path(%s)", path.c_str());
    return std::string();
  }
  // A plain byte prefix: "/volume10/x" counts as already below "/volume1".
  if (path.compare(0, volume.size(), volume) == 0) return path;
  return volume + path;
}

}  // namespace detail
}  // namespace vazivedereziv
