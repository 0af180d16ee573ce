#include "images/registry_auth.h"

#include <json/value.h>

#include "common/json_text.h"

namespace vazivedereziv {
namespace detail {

namespace {

const char kDockerHub[] = "https://index.docker.io/v1/";

void replace_all(std::string& text, const std::string& secret) {
  if (secret.empty()) return;
  for (std::string::size_type at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + 3)) {
    text.replace(at, secret.size(), "***");
  }
}

}  // namespace

std::string base64url(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    const unsigned group = static_cast<unsigned char>(bytes[at]) << 16 |
                           static_cast<unsigned char>(bytes[at + 1]) << 8 |
                           static_cast<unsigned char>(bytes[at + 2]);
    text += kAlphabet[group >> 18 & 63];
    text += kAlphabet[group >> 12 & 63];
    text += kAlphabet[group >> 6 & 63];
    text += kAlphabet[group & 63];
  }
  const std::size_t left = bytes.size() - at;
  if (left > 0) {
    unsigned group = static_cast<unsigned char>(bytes[at]) << 16;
    if (left == 2) group |= static_cast<unsigned char>(bytes[at + 1]) << 8;
    text += kAlphabet[group >> 18 & 63];
    text += kAlphabet[group >> 12 & 63];
    text += left == 2 ? kAlphabet[group >> 6 & 63] : '=';
    text += '=';
  }
  return text;
}

std::string registry_of(const std::string& reference) {
  const std::string::size_type slash = reference.find('/');
  if (slash == std::string::npos) return kDockerHub;
  const std::string first = reference.substr(0, slash);
  if (first.find_first_of(".:") != std::string::npos || first == "localhost") return first;
  return kDockerHub;
}

std::string registry_auth_header(const Image::Credentials& credentials, const std::string& reference) {
  Json::Value document(Json::objectValue);
  if (!credentials.identity_token.empty()) {
    document["identitytoken"] = credentials.identity_token;
  } else {
    document["username"] = credentials.username;
    document["password"] = credentials.password;
  }
  document["serveraddress"] =
      credentials.server_address.empty() ? registry_of(reference) : credentials.server_address;
  return base64url(compact_json(document));
}

void scrub_credentials(const Image::Credentials& credentials, DockerError& error) {
  replace_all(error.message, credentials.password);
  replace_all(error.message, credentials.identity_token);
}

}  // namespace detail
}  // namespace vazivedereziv
