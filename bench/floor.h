#ifndef VAZIVEDEREZIV_BENCH_FLOOR_H_
#define VAZIVEDEREZIV_BENCH_FLOOR_H_

#include <http_parser.h>

#include <cstddef>
#include <string>

#include <json/reader.h>
#include <json/value.h>

// The floor of every benchmark: the least work that reads an engine reply
// with the same two libraries the library uses (http-parser for the framing,
// jsoncpp for the document), with no library code around it.

namespace vazbench {

// Receives a reply's body, either kept whole or handed over piece by piece
// (a pull stream: one event per piece).
class ReplyReader {
 public:
  // pieces: parse every body piece as its own document instead of keeping
  // the body.
  explicit ReplyReader(bool pieces = false);
  ReplyReader(const ReplyReader&) = delete;
  ReplyReader& operator=(const ReplyReader&) = delete;

  // Starts a new reply.
  void reset();
  // Parses bytes; the number of bytes taken.
  size_t feed(const char* data, size_t length);
  bool complete() const { return complete_; }
  bool failed() const { return HTTP_PARSER_ERRNO(&parser_) != HPE_OK && !complete_; }
  unsigned status() const { return parser_.status_code; }
  const std::string& body() const { return body_; }
  // Pieces that parsed as JSON objects (pull streams).
  size_t documents() const { return documents_; }
  // Sum of "progressDetail"/"current" over the pieces, so that the parse
  // cannot be optimised away.
  unsigned long long checksum() const { return checksum_; }

 private:
  static int on_body(http_parser* parser, const char* at, size_t length);
  static int on_message_complete(http_parser* parser);

  http_parser_settings settings_;
  http_parser parser_;
  std::string body_;
  bool pieces_;
  bool complete_ = false;
  size_t documents_ = 0;
  unsigned long long checksum_ = 0;
  Json::Reader reader_;
  Json::Value piece_;
};

// Parses a whole reply held in memory, handing it to the parser in slices of
// 8192 bytes as a socket read would; the document goes to document. False
// unless the reply is complete, its status 2xx and its body JSON.
bool parse_reply(const std::string& reply, ReplyReader& reader, Json::Reader& json,
                 Json::Value& document);

// A persistent client connection over a Unix socket: writes request bytes,
// reads the reply into a ReplyReader. Connects on first use and again after
// a failure.
class RawClient {
 public:
  explicit RawClient(const std::string& socket_path);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // One exchange; false on a socket failure or an incomplete reply.
  bool exchange(const std::string& request, ReplyReader& reader);

 private:
  bool connect_socket();
  void drop();

  std::string path_;
  int fd_ = -1;
};

}  // namespace vazbench

#endif  // VAZIVEDEREZIV_BENCH_FLOOR_H_
