#ifndef VAZIVEDEREZIV_SRC_IMAGES_IMAGE_REFERENCE_H_
#define VAZIVEDEREZIV_SRC_IMAGES_IMAGE_REFERENCE_H_

#include <string>

namespace vazivedereziv {
namespace detail {

// An image reference ("user/app:1.0", "app@sha256:HEX") as it goes into a
// request path: "/", ":" and "@" stay as they are, because the engine reads a repository with
// slashes as several path segments, and every other byte that url_encode
// encodes is encoded the same way, so that a "?", "#", "%" or blank in a
// name cannot change the request line.
std::string reference_path(const std::string& reference);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_IMAGES_IMAGE_REFERENCE_H_
