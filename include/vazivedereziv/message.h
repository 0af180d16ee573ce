#ifndef VAZIVEDEREZIV_MESSAGE_H_
#define VAZIVEDEREZIV_MESSAGE_H_

#include <http_parser.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "vazivedereziv/export.h"

// The slots a reply's body pieces go to (Message::body_signal). It offers
// the calls of a boost::signals2::signal<void(const std::string&)> that
// callers of a reply use (connect, the returned handle's disconnect,
// empty, num_slots, disconnect_all_slots, calling it), at a fraction of
// the cost to every file that includes it. Slots run in the order they
// were connected; a slot connected or disconnected while the signal runs
// takes effect from its next piece. Used by one thread, as its Message.
class VAZ_EXPORT BodySignal {
 public:
  typedef std::function<void(const std::string&)> Slot;

  // A connected slot; copies refer to the same slot. Disconnecting one
  // whose signal is gone does nothing.
  class VAZ_EXPORT Handle {
   public:
    Handle() = default;
    void disconnect() const;
    bool connected() const;

   private:
    friend class BodySignal;
    struct Entry;
    explicit Handle(const std::shared_ptr<Entry>& entry) : entry_(entry) {}
    std::weak_ptr<Entry> entry_;
  };

  BodySignal();
  ~BodySignal();
  BodySignal(const BodySignal&) = delete;
  BodySignal& operator=(const BodySignal&) = delete;

  // Adds slot after the slots connected so far.
  Handle connect(Slot slot);
  // Whether no slot is connected.
  bool empty() const;
  std::size_t num_slots() const;
  void disconnect_all_slots();
  // Calls each connected slot with piece, in order.
  void operator()(const std::string& piece) const;

 private:
  std::vector<std::shared_ptr<Handle::Entry>> slots_;
};

// One reply of the Docker Engine, parsed as its bytes arrive. A Message
// serves exactly one reply; it is neither copied nor moved because the
// parser points back into it.
class VAZ_EXPORT Message {
 public:
  // Fired with every piece of body as it is parsed, after the piece has been
  // written to body_stream. Slots run inside Connection::send and must not
  // start another engine request.
  BodySignal body_signal;
  http_parser_settings settings;
  // parser.status_code is the reply's status, 0 until a status line parsed.
  http_parser parser;
  // Keyed by the lower-cased header name; a later line replaces an earlier.
  std::unordered_map<std::string, std::string> headers;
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
