#ifndef VAZIVEDEREZIV_MESSAGE_H_
#define VAZIVEDEREZIV_MESSAGE_H_

#include <http_parser.h>

#include <cstddef>
#include <ostream>
#include <sstream>
#include <string>

#include <boost/signals2/signal.hpp>
#include <boost/unordered_map.hpp>

#include "vazivedereziv/export.h"

// One reply of the Docker Engine, parsed as its bytes arrive. A Message
// serves exactly one reply; it is neither copied nor moved because the
// parser points back into it.
class VAZ_EXPORT Message {
 public:
  // Fired with every piece of body as it is parsed, after the piece has been
  // written to body_stream. Slots run inside Connection::send and must not
  // start another engine request.
  boost::signals2::signal<void(const std::string&)> body_signal;
  http_parser_settings settings;
  // parser.status_code is the reply's status, 0 until a status line parsed.
  http_parser parser;
  // Keyed by the lower-cased header name; a later line replaces an earlier.
  boost::unordered_map<std::string, std::string> headers;
  std::string header_field;
  std::string header_value;
  // The reason text of the status line.
  std::string status;
  // Where body bytes go; points to body, may be pointed elsewhere or set to
  // null so that the body is not kept.
  std::ostream* body_stream;
  std::ostringstream body;
  bool complete;
  bool headers_complete;

  Message();
  ~Message();
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  static int on_status(http_parser* parser, const char* at, size_t length);
  static int on_header_field(http_parser* parser, const char* at, size_t length);
  static int on_header_value(http_parser* parser, const char* at, size_t length);
  static int on_headers_complete(http_parser* parser);
  static int on_body(http_parser* parser, const char* at, size_t length);
  static int on_message_complete(http_parser* parser);

 private:
  // Stores the pending header pair, if any.
  void store_header();

  // The pending header's value has begun, so its name is whole, even when
  // the value stays empty. (After the public members, where it fits the
  // record's padding.)
  bool header_value_begun_ = false;
};

#endif  // VAZIVEDEREZIV_MESSAGE_H_
