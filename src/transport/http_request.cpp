#include "vazivedereziv/http_request.h"

#include <boost/algorithm/string/predicate.hpp>

namespace {

const char kHostName[] = "Host";
// Every engine since 2016 refuses an HTTP/1.1 request without a Host line;
// a Unix socket has no host name of its own, so any fixed name serves.
const char kHostLine[] = "Host: localhost\r\n";

bool has_host(const std::map<std::string, std::string>& headers) {
  for (const auto& header : headers) {
    if (boost::algorithm::iequals(header.first, kHostName)) return true;
  }
  return false;
}

// Whether text would end the line it is written into.
bool breaks_line(const std::string& text) {
  for (const char byte : text) {
    if (byte == '\r' || byte == '\n') return true;
  }
  return false;
}

// A CR or LF of the caller's in the path or a header line would let the
// caller's text add request lines of its own (a header, or a second
// request the engine runs unseen by this library).
bool injects_lines(const HTTPRequest& request) {
  if (breaks_line(request.path)) return true;
  for (const auto& header : request.headers) {
    if (breaks_line(header.first) || breaks_line(header.second)) return true;
  }
  return false;
}

}  // namespace

std::string HTTPRequest::render() const {
  static const char* const kMethodWords[] = {"GET ", "POST ", "DELETE "};
  if (method < GET || method > DELETE) return std::string();
  // Refused whole: the send of the empty text fails at once.
  if (injects_lines(*this)) return std::string();

  // The whole size at once: a request may carry a login (X-Registry-Auth),
  // and a text that grew would leave copies of it in the storage it gave up.
  std::size_t size = 96 + path.size() + body.size();
  for (const auto& parameter : query) size += 2 + 3 * (parameter.first.size() + parameter.second.size());
  for (const auto& header : headers) size += 4 + header.first.size() + header.second.size();
  std::string text;
  text.reserve(size);
  text += kMethodWords[method];
  text += path;
  char separator = '?';
  for (const auto& parameter : query) {
    text += separator;
    separator = '&';
    text += url_encode(parameter.first);
    text += '=';
    text += url_encode(parameter.second);
  }
  text += " HTTP/1.1\r\n";

  // The Host line, when the caller set none, goes in its sorted place.
  bool host_written = has_host(headers);
  for (const auto& header : headers) {
    if (!host_written && header.first.compare(kHostName) > 0) {
      text += kHostLine;
      host_written = true;
    }
    text += header.first;
    text += ": ";
    text += header.second;
    text += "\r\n";
  }
  if (!host_written) text += kHostLine;

  if (chunked) {
    text += "Transfer-Encoding: chunked\r\n\r\n";
    return text;
  }
  text += "Content-Length: ";
  text += std::to_string(body.size());
  text += "\r\n\r\n";
  text += body;
  return text;
}

std::string HTTPRequest::url_encode(const std::string& text) {
  static const char kHexDigits[] = "0123456789abcdef";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char byte : text) {
    // ASCII letters and digits only: no byte of 0x80 or above is a letter,
    // whatever the process's locale.
    const bool kept = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                      (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                      byte == '_' || byte == '~';
    if (kept) {
      encoded += byte;
    } else {
      const auto value = static_cast<unsigned char>(byte);
      encoded += '%';
      encoded += kHexDigits[value >> 4];
      encoded += kHexDigits[value & 0x0f];
    }
  }
  return encoded;
}
