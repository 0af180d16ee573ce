#include "vazivedereziv/http_request.h"

#include <algorithm>
#include <cstring>
#include <utility>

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

namespace {

// Writes pieces of a request into storage sized for it beforehand.
class RequestText {
 public:
  explicit RequestText(std::size_t most) : text_(most, '\0'), at_(0) {}
  void put(const char* data, std::size_t size) {
    if (size > text_.size() - at_) text_.resize(at_ + size);  // never, as sized; but never past the end
    std::memcpy(&text_[at_], data, size);
    at_ += size;
  }
  void put(const std::string& piece) { put(piece.data(), piece.size()); }
  template <std::size_t N>
  void put(const char (&literal)[N]) {
    put(literal, N - 1);
  }
  void put(char byte) { put(&byte, 1); }
  std::string done() {
    text_.resize(at_);
    return std::move(text_);
  }

 private:
  std::string text_;
  std::size_t at_;
};

// The most bytes url_encode makes of text.
std::size_t encoded_most(const std::string& text) { return 3 * text.size(); }

}  // namespace

std::string HTTPRequest::render() const {
  static const char* const kMethodWords[] = {"GET ", "POST ", "DELETE "};
  if (method < GET || method > DELETE) return std::string();
  // Refused whole: the send of the empty text fails at once.
  if (injects_lines(*this)) return std::string();

  // The whole size at once: a request may carry a login (X-Registry-Auth),
  // and a text that grew would leave copies of it in the storage it gave up.
  // Room is left for the API version the connection puts before the path.
  const char kContentLength[] = "Content-Length: ";
  const std::string length = std::to_string(body.size());
  std::size_t size = 96 + path.size() + body.size();
  for (const auto& parameter : query) size += 2 + encoded_most(parameter.first) + encoded_most(parameter.second);
  for (const auto& header : headers) size += 4 + header.first.size() + header.second.size();
  RequestText text(size);
  const char* const word = kMethodWords[method];
  text.put(word, std::strlen(word));
  text.put(path);
  char separator = '?';
  for (const auto& parameter : query) {
    text.put(separator);
    separator = '&';
    text.put(url_encode(parameter.first));
    text.put('=');
    text.put(url_encode(parameter.second));
  }
  text.put(" HTTP/1.1\r\n");

  // The Host line, when the caller set none, goes in its sorted place.
  bool host_written = has_host(headers);
  for (const auto& header : headers) {
    if (!host_written && header.first.compare(kHostName) > 0) {
      text.put(kHostLine);
      host_written = true;
    }
    text.put(header.first);
    text.put(": ");
    text.put(header.second);
    text.put("\r\n");
  }
  if (!host_written) text.put(kHostLine);

  if (chunked) {
    text.put("Transfer-Encoding: chunked\r\n\r\n");
    return text.done();
  }
  text.put(kContentLength);
  text.put(length);
  text.put("\r\n\r\n");
  text.put(body);
  return text.done();
}

std::string HTTPRequest::url_encode(const std::string& text) {
  static const char kHexDigits[] = "0123456789abcdef";
  // ASCII letters and digits only: no byte of 0x80 or above is a letter,
  // whatever the process's locale.
  const auto kept = [](char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
           byte == '-' || byte == '.' || byte == '_' || byte == '~';
  };
  // Most names need no escape: copied whole.
  if (std::all_of(text.begin(), text.end(), kept)) return text;
  std::string encoded;
  encoded.reserve(text.size());
  for (const char byte : text) {
    if (kept(byte)) {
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
