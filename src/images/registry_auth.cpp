#include "images/registry_auth.h"

#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/wipe.h"
#include "transport/exchange.h"

namespace vazivedereziv {
namespace detail {

namespace {

const char kDockerHub[] = "https://index.docker.io/v1/";

// How many times a secret may have been written into JSON text inside JSON
// text (an engine's error that quotes a registry's error body that quotes
// the request): each level doubles the escapes.
constexpr int kEscapeLevels = 3;

void append_json_string(std::string& out, const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char byte : text) {
    const auto code = static_cast<unsigned char>(byte);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += byte;
    } else if (code < 0x20 || code == 0x7f) {
      out += "\\u00";
      out += kHex[code >> 4];
      out += kHex[code & 15];
    } else {
      out += byte;
    }
  }
  out += '"';
}

// The bytes the JSON text of a string of n bytes takes at most.
std::size_t json_string_room(const std::string& text) { return 6 * text.size() + 2; }

// Text with every JSON escape sequence decoded, wherever it stands, and for
// each byte of it the span of the original text it came from. Decoding
// again undoes the next level of escapes.
struct Decoded {
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> spans;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of "\uXXXX" at at, or -1.
long unicode_escape(const std::string& text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long value = 0;
  for (std::size_t digit = at + 2; digit < at + 6; ++digit) {
    const int nibble = hex_value(text[digit]);
    if (nibble < 0) return -1;
    value = value << 4 | nibble;
  }
  return value;
}

void append_utf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3f));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
}

// One level of decoding of level (whose spans point into the original).
Decoded decode_level(const Decoded& level) {
  const std::string& text = level.text;
  Decoded out;
  out.text.reserve(text.size());
  out.spans.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 1;
    std::string bytes(1, text[at]);
    if (text[at] == '\\' && at + 1 < text.size()) {
      static const char kShort[] = "\"\\/bfnrt";
      static const char kMeant[] = "\"\\/\b\f\n\r\t";
      const char* found = std::char_traits<char>::find(kShort, 8, text[at + 1]);
      const long unit = unicode_escape(text, at);
      if (found != nullptr) {
        bytes.assign(1, kMeant[found - kShort]);
        length = 2;
      } else if (unit >= 0xd800 && unit < 0xdc00) {
        const long low = unicode_escape(text, at + 6);
        if (low >= 0xdc00 && low < 0xe000) {
          bytes.clear();
          append_utf8(bytes, 0x10000 + ((static_cast<uint32_t>(unit) - 0xd800) << 10) +
                                 (static_cast<uint32_t>(low) - 0xdc00));
          length = 12;
        }
      } else if (unit >= 0) {
        bytes.clear();
        append_utf8(bytes, static_cast<uint32_t>(unit));
        length = 6;
      }
    }
    const std::pair<std::size_t, std::size_t> span(level.spans[at].first, level.spans[at + length - 1].second);
    for (const char byte : bytes) {
      out.text += byte;
      out.spans.push_back(span);
    }
    at += length;
  }
  return out;
}

// Every span of text that is one of secrets, as written raw or escaped as
// JSON text up to kEscapeLevels deep.
std::vector<std::pair<std::size_t, std::size_t>> secret_spans(const std::string& text,
                                                              const std::vector<std::string>& secrets) {
  std::vector<std::pair<std::size_t, std::size_t>> found;
  Decoded level;
  level.text = text;
  level.spans.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) level.spans.emplace_back(at, at + 1);
  for (int depth = 0; depth <= kEscapeLevels; ++depth) {
    for (const std::string& secret : secrets) {
      if (secret.empty()) continue;
      for (std::size_t at = level.text.find(secret); at != std::string::npos;
           at = level.text.find(secret, at + 1)) {
        found.emplace_back(level.spans[at].first, level.spans[at + secret.size() - 1].second);
      }
    }
    if (level.text.find('\\') == std::string::npos) break;
    level = decode_level(level);
  }
  return found;
}

std::string base64_of(const std::string& bytes, const char* alphabet) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    const unsigned group = static_cast<unsigned char>(bytes[at]) << 16 |
                           static_cast<unsigned char>(bytes[at + 1]) << 8 |
                           static_cast<unsigned char>(bytes[at + 2]);
    text += alphabet[group >> 18 & 63];
    text += alphabet[group >> 12 & 63];
    text += alphabet[group >> 6 & 63];
    text += alphabet[group & 63];
  }
  const std::size_t left = bytes.size() - at;
  if (left > 0) {
    unsigned group = static_cast<unsigned char>(bytes[at]) << 16;
    if (left == 2) group |= static_cast<unsigned char>(bytes[at + 1]) << 8;
    text += alphabet[group >> 18 & 63];
    text += alphabet[group >> 12 & 63];
    text += left == 2 ? alphabet[group >> 6 & 63] : '=';
    text += '=';
  }
  return text;
}

const char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
const char kStandardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The auth document's JSON text, written into storage reserved whole so
// that no copy of the password is left behind by growth. Members in the
// order the engine's own client writes them sorted.
std::string auth_document(const Image::Credentials& credentials, const std::string& reference) {
  const std::string server =
      credentials.server_address.empty() ? registry_of(reference) : credentials.server_address;
  std::string text;
  text.reserve(64 + json_string_room(credentials.identity_token) + json_string_room(credentials.password) +
               json_string_room(credentials.username) + json_string_room(server));
  if (!credentials.identity_token.empty()) {
    text += "{\"identitytoken\":";
    append_json_string(text, credentials.identity_token);
    text += ",\"serveraddress\":";
    append_json_string(text, server);
  } else {
    text += "{\"password\":";
    append_json_string(text, credentials.password);
    text += ",\"serveraddress\":";
    append_json_string(text, server);
    text += ",\"username\":";
    append_json_string(text, credentials.username);
  }
  text += '}';
  return text;
}

// The base64 forms of bytes that are secret: padded, and without the
// padding (a prefix of the padded one, so that one form covers both).
void add_base64_forms(const std::string& bytes, std::vector<std::string>& forms) {
  for (const char* alphabet : {kUrlAlphabet, kStandardAlphabet}) {
    std::string form = base64_of(bytes, alphabet);
    while (!form.empty() && form.back() == '=') form.pop_back();
    forms.push_back(form);
  }
}

}  // namespace

std::string base64url(const std::string& bytes) { return base64_of(bytes, kUrlAlphabet); }

std::string registry_of(const std::string& reference) {
  const std::string::size_type slash = reference.find('/');
  if (slash == std::string::npos) return kDockerHub;
  const std::string first = reference.substr(0, slash);
  if (first.find_first_of(".:") != std::string::npos || first == "localhost") return first;
  return kDockerHub;
}

bool is_utf8_login(const Image::Credentials& credentials) {
  for (const std::string* member : {&credentials.username, &credentials.password, &credentials.identity_token,
                                    &credentials.server_address}) {
    if (!simdjson::validate_utf8(member->data(), member->size())) return false;
  }
  return true;
}

std::string registry_auth_header(const Image::Credentials& credentials, const std::string& reference) {
  std::string document = auth_document(credentials, reference);
  std::string header = base64url(document);
  wipe(document);
  return header;
}

std::vector<std::string> secret_forms(const Image::Credentials& credentials, const std::string& reference) {
  std::vector<std::string> forms;
  for (const std::string* secret : {&credentials.password, &credentials.identity_token}) {
    if (!secret->empty()) forms.push_back(*secret);
  }
  // The header's value, and the same document in standard base64.
  std::string document = auth_document(credentials, reference);
  add_base64_forms(document, forms);
  wipe(document);
  // What the engine sends the registry for a password: HTTP basic
  // authentication, base64 of "user:password".
  if (!credentials.password.empty()) {
    std::string basic;
    basic.reserve(credentials.username.size() + 1 + credentials.password.size());
    basic += credentials.username;
    basic += ':';
    basic += credentials.password;
    add_base64_forms(basic, forms);
    wipe(basic);
  }
  return forms;
}

void redact(std::string& text, const std::vector<std::string>& forms) {
  std::vector<std::pair<std::size_t, std::size_t>> spans = secret_spans(text, forms);
  if (spans.empty()) return;
  std::sort(spans.begin(), spans.end());
  std::string redacted;
  redacted.reserve(text.size());
  std::size_t at = 0;
  for (std::size_t index = 0; index < spans.size();) {
    std::size_t start = spans[index].first;
    std::size_t end = spans[index].second;
    // Overlapping and touching spans are one.
    for (++index; index < spans.size() && spans[index].first <= end; ++index) {
      end = std::max(end, spans[index].second);
    }
    // Padding after a base64 form belongs to it.
    while (end < text.size() && text[end] == '=') ++end;
    redacted.append(text, at, start - at);
    redacted += "***";
    at = end;
  }
  redacted.append(text, at, std::string::npos);
  wipe(text);
  text.swap(redacted);
}

void wipe_forms(std::vector<std::string>& forms) {
  for (std::string& form : forms) wipe(form);
  forms.clear();
}

bool send_with_login(HTTPRequest& request, const Image::Credentials& credentials, const std::string& reference,
                     const std::function<bool(const HTTPRequest&, DockerError&)>& send,
                     boost::optional<DockerError&> error) {
  // JSON carries Unicode text only: the engine would hand other bytes to
  // the registry altered, and the login would fail for a reason the caller
  // cannot see.
  if (!is_utf8_login(credentials)) {
    fail(error, kLibraryFailure,
         "the registry login is not valid UTF-8 text, which the Docker Engine cannot pass on "
         "unchanged: nothing was sent");
    return false;
  }
  std::string& header = request.headers["X-Registry-Auth"];
  header = registry_auth_header(credentials, reference);
  // The record is written only after it was checked for every form of the
  // secrets an engine or a registry may echo.
  DockerError record;
  const bool sent = send(request, record);
  wipe(header);
  if (!sent) {
    std::vector<std::string> forms = secret_forms(credentials, reference);
    redact(record.message, forms);
    wipe_forms(forms);
    fail(error, record.code, record.message);
    wipe(record.message);
  }
  return sent;
}

}  // namespace detail
}  // namespace vazivedereziv
