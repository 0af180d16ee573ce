#include "transport/api_version.h"

#include <cctype>
#include <cstring>
#include <mutex>

#include "common/json_text.h"
#include "vazivedereziv/http_request.h"

namespace vazivedereziv {
namespace detail {

const char kLibraryApiVersion[] = "1.41";
const char kMinimumApiVersion[] = "1.40";

namespace {

// The error texts quote at most this much of a reply that is no answer.
constexpr std::size_t kQuotedBytes = 200;

std::string quoted(const std::string& body) {
  return body.size() <= kQuotedBytes ? body : body.substr(0, kQuotedBytes) + "...";
}

std::mutex g_known_mutex;
std::string g_known_socket;
std::string g_known_version;

}  // namespace

std::string version_request_text() {
  HTTPRequest request;
  request.path = "/version";
  return request.render();
}

long api_version_number(const std::string& text) {
  // "MAJOR.MINOR", each one to four digits.
  const std::string::size_type dot = text.find('.');
  if (dot == std::string::npos || dot == 0 || dot > 4 || text.size() - dot - 1 == 0 || text.size() - dot - 1 > 4) {
    return -1;
  }
  long major = 0;
  long minor = 0;
  for (std::string::size_type at = 0; at < text.size(); ++at) {
    if (at == dot) continue;
    const char c = text[at];
    if (c < '0' || c > '9') return -1;
    long& part = at < dot ? major : minor;
    part = part * 10 + (c - '0');
  }
  return major * 1000 + minor;
}

VersionVerdict judge_version_reply(const Message& reply, const std::string& body) {
  VersionVerdict verdict;
  const unsigned status = reply.parser.status_code;
  if (status != 200) {
    // The engine's own text, as for any refused request.
    verdict.code = static_cast<uint16_t>(status);
    verdict.failure = body;
    return verdict;
  }
  Json::Value document;
  const std::string engine = parse_json(body, document, false) ? string_member(document, "ApiVersion") : "";
  const long number = api_version_number(engine);
  if (number < 0) {
    verdict.code = 599;
    verdict.failure = "the Docker Engine's answer to GET /version names no API version: " + quoted(body);
    return verdict;
  }
  if (number < api_version_number(kMinimumApiVersion)) {
    verdict.code = 599;
    verdict.too_old = true;
    verdict.failure = "the Docker Engine speaks API version " + engine + ", older than " + kMinimumApiVersion +
                      ", the oldest this library works with";
    return verdict;
  }
  verdict.version = number < api_version_number(kLibraryApiVersion) ? engine : kLibraryApiVersion;
  return verdict;
}

namespace {

// Where the version goes in text: just after the space that ends the
// method; npos when text has no path there or its path has a version.
std::string::size_type version_place(const std::string& text) {
  const std::string::size_type space = text.find(' ');
  if (space == std::string::npos || space + 1 >= text.size() || text[space + 1] != '/') return std::string::npos;
  // "/v" and a digit: the caller's own version.
  if (space + 3 < text.size() && text[space + 2] == 'v' &&
      std::isdigit(static_cast<unsigned char>(text[space + 3]))) {
    return std::string::npos;
  }
  return space + 1;
}

}  // namespace

void put_api_version(std::string& text, const std::string& version) {
  const std::string::size_type place = version_place(text);
  if (place == std::string::npos) return;
  char prefix[32];
  if (version.size() > sizeof prefix - 2 || text.capacity() - text.size() < 2 + version.size()) {
    text = with_api_version(text, version);
    return;
  }
  prefix[0] = '/';
  prefix[1] = 'v';
  std::memcpy(prefix + 2, version.data(), version.size());
  text.insert(place, prefix, 2 + version.size());
}

std::string with_api_version(const std::string& text, const std::string& version) {
  const std::string::size_type place = version_place(text);
  if (place == std::string::npos) return text;
  const std::string::size_type space = place - 1;
  // Built in storage of its final size: a request that carries a login
  // leaves no copy behind in storage given up while growing.
  std::string versioned;
  versioned.reserve(text.size() + 2 + version.size());
  versioned.append(text, 0, space + 1).append("/v").append(version).append(text, space + 1, std::string::npos);
  return versioned;
}

std::string known_api_version(const std::string& socket) {
  std::lock_guard<std::mutex> lock(g_known_mutex);
  return socket == g_known_socket ? g_known_version : std::string();
}

void remember_api_version(const std::string& socket, const std::string& version) {
  std::lock_guard<std::mutex> lock(g_known_mutex);
  g_known_socket = socket;
  g_known_version = version;
}

void forget_api_version() {
  std::lock_guard<std::mutex> lock(g_known_mutex);
  g_known_socket.clear();
  g_known_version.clear();
}

}  // namespace detail
}  // namespace vazivedereziv
