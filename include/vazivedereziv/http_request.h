#ifndef VAZIVEDEREZIV_HTTP_REQUEST_H_
#define VAZIVEDEREZIV_HTTP_REQUEST_H_

#include <cstdint>
#include <map>
#include <string>

#include "vazivedereziv/export.h"

// One request to the Docker Engine as a value. An engine operation fills one
// on the stack and turns it into the exact bytes sent with render().
class VAZ_EXPORT HTTPRequest {
 public:
  enum Method : int32_t { GET = 0, POST = 1, DELETE = 2 };

  Method method = GET;
  // Written unchanged; names that go into it pass through url_encode first.
  std::string path;
  // Sorted by key; keys and values are percent-encoded by render().
  std::map<std::string, std::string> query;
  // Sorted by name; written unchanged before the length line.
  std::map<std::string, std::string> headers;
  // Ignored when chunked is set.
  std::string body;
  // The body follows separately as a chunked stream (Connection::send with
  // an input stream).
  bool chunked = false;

  // The complete request text: request line, header lines, blank line, and
  // the body unless chunked is set. A Host line "localhost" is written in its
  // sorted place unless headers hold one. Empty for an unknown method, and
  // when the path or a header holds a CR or LF (it would add lines of its
  // own to the request).
  std::string render() const;

  // Percent-encodes every byte but ASCII letters, digits and "-._~", with
  // lowercase hexadecimal digits ("a b/" gives "a%20b%2f").
  static std::string url_encode(const std::string& text);
};

#endif  // VAZIVEDEREZIV_HTTP_REQUEST_H_
