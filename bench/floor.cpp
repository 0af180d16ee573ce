/*
 * Frames HTTP replies with http-parser and parses their JSON, either from memory or over a Unix
 * socket that stays open between exchanges. Parser callbacks gather the body, or parse each piece
 * as it arrives, and mark the end of the message. Both paths reset the reader before feeding it,
 * so one reader serves many replies, and its results last only until the next reset.
 */
#include "floor.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vazbench {

namespace {

// The same read size as the library's receive buffer, so that the parser is
// called as often.
constexpr size_t kSlice = 8192;

}  // namespace

ReplyReader::ReplyReader(bool pieces) : pieces_(pieces) {
  http_parser_settings_init(&settings_);
  settings_.on_body = &ReplyReader::on_body;
  settings_.on_message_complete = &ReplyReader::on_message_complete;
  reset();
}

void ReplyReader::reset() {
  http_parser_init(&parser_, HTTP_RESPONSE);
  parser_.data = this;
  body_.clear();
  complete_ = false;
  documents_ = 0;
  checksum_ = 0;
}

size_t ReplyReader::feed(const char* data, size_t length) {
  return http_parser_execute(&parser_, &settings_, data, length);
}

int ReplyReader::on_body(http_parser* parser, const char* at, size_t length) {
  ReplyReader& self = *static_cast<ReplyReader*>(parser->data);
  // In pieces mode body_ stays empty, and documents_ is the sign that anything was parsed.
  if (!self.pieces_) {
    self.body_.append(at, length);
    return 0;
  }
  // A piece cut by a read boundary may parse as a bare value; only objects
  // are events.
  if (self.reader_.parse(at, at + length, self.piece_, false) && self.piece_.isObject()) {
    ++self.documents_;
    // A missing member reads as null, which is not a UInt, so such an event counts but adds
    // nothing to the checksum.
    const Json::Value& current = self.piece_["progressDetail"]["current"];
    if (current.isUInt()) self.checksum_ += current.asUInt();
  }
  return 0;
}

int ReplyReader::on_message_complete(http_parser* parser) {
  static_cast<ReplyReader*>(parser->data)->complete_ = true;
  // Pausing makes http_parser_execute stop at the end of this message; the next reset initialises
  // the parser again.
  http_parser_pause(parser, 1);
  return 0;
}

bool parse_reply(const std::string& reply, ReplyReader& reader, Json::Reader& json,
                 Json::Value& document) {
  reader.reset();
  // A reply of 20000 bytes is fed as 8192, 8192 and 3616.
  for (size_t offset = 0; offset < reply.size() && !reader.complete(); offset += kSlice) {
    reader.feed(reply.data() + offset, std::min(kSlice, reply.size() - offset));
  }
  if (!reader.complete() || reader.status() / 100 != 2) return false;
  const std::string& body = reader.body();
  // Without a body there is nothing for json to parse, so document is left alone and only pieces
  // already parsed make the reply good.
  if (body.empty()) return reader.documents() > 0;
  return json.parse(body.data(), body.data() + body.size(), document, false);
}

RawClient::RawClient(const std::string& socket_path) : path_(socket_path) {}

RawClient::~RawClient() { drop(); }

void RawClient::drop() {
  if (fd_ != -1) close(fd_);
  fd_ = -1;
}

bool RawClient::connect_socket() {
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    drop();
    return false;
  }
  return true;
}

// Connects on first use or after a drop. Each failure drops the socket, so the next call starts on
// a new connection instead of reading the rest of an old reply; the failed request is not sent
// again.
bool RawClient::exchange(const std::string& request, ReplyReader& reader) {
  if (fd_ == -1 && !connect_socket()) return false;
  const char* data = request.data();
  size_t left = request.size();
  while (left > 0) {
    const ssize_t written = ::send(fd_, data, left, MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) continue;
      drop();
      return false;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  reader.reset();
  char buffer[kSlice];
  while (!reader.complete()) {
    const ssize_t count = recv(fd_, buffer, sizeof buffer, 0);
    if (count < 0 && errno == EINTR) continue;
    // The peer closing before the message is complete counts as a failure too.
    if (count <= 0) {
      drop();
      return false;
    }
    reader.feed(buffer, static_cast<size_t>(count));
    if (reader.failed()) {
      drop();
      return false;
    }
  }
  return true;
}

}  // namespace vazbench
