/*
 * Encodes a reference piece by piece between its separators, so that "user/my app:1.0" is split
 * into "user", "my app" and "1.0".
 */
#include "images/image_reference.h"

#include "vazivedereziv/http_request.h"

namespace vazivedereziv {
namespace detail {

std::string reference_path(const std::string& reference) {
  std::string path;
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type separator = reference.find_first_of("/:@", start);
    if (separator == std::string::npos) {
      path += HTTPRequest::url_encode(reference.substr(start));
      return path;
    }
    // Two separators in a row, or one at the start, give an empty piece here, and both separators
    // are still copied.
    path += HTTPRequest::url_encode(reference.substr(start, separator - start));
    path += reference[separator];
    start = separator + 1;
  }
}

}  // namespace detail
}  // namespace vazivedereziv
