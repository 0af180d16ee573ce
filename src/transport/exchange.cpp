#include "transport/exchange.h"

#include <algorithm>
#include <ostream>
#include <streambuf>

#include "common/config.h"
#include "common/engine_json.h"
#include "common/json_list.h"
#include "common/thread_kept.h"

namespace vazivedereziv {
namespace detail {

namespace {

// Where the replies of the library's own operations put their bodies: one
// string per thread, kept from call to call so that a body is neither grown
// anew for every reply nor copied out before it is parsed. Callers who make
// their own Message keep its body stream.
class ReplyBody : private std::streambuf {
 public:
  // Storage up to this size is kept for the next reply (a body of up to
  // about half of it, as the string grows by doubling).
  static constexpr std::size_t kKeptBytes = 4u << 20;

  ReplyBody() : stream_(this) {}

  // This thread's; null once the thread's objects are gone (see
  // thread_kept), when replies keep their bodies in their own stream.
  static ReplyBody* get() { return thread_kept<ReplyBody>(); }

  // Points reply's body stream here, emptied for this reply.
  void attach(Message& reply) {
    if (text_.capacity() > kKeptBytes) std::string().swap(text_);
    text_.clear();
    reply.body_stream = &stream_;
  }

  bool holds(const Message& reply) const { return reply.body_stream == &stream_; }

  std::size_t size() const { return text_.size(); }

  // The body, with room after it for the JSON parser to read in place.
  const std::string& text() {
    if (text_.capacity() < text_.size() + kEngineJsonPadding) {
      text_.reserve(text_.size() + kEngineJsonPadding);
    }
    return text_;
  }

 private:
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    text_.append(data, static_cast<std::size_t>(count));
    return count;
  }
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) text_ += traits_type::to_char_type(c);
    return traits_type::not_eof(c);
  }

  std::string text_;
  std::ostream stream_;
};

// The reply record of the library's own exchanges, one per thread and made
// ready anew for every reply: a Message costs a string stream and its
// locale to make and to destroy, more than the rest of a small exchange's
// record keeping. One exchange at a time runs on a thread (nothing inside
// one starts another: the library's own replies have no body slots).
class KeptReply {
 public:
  KeptReply() { skip_headers(reply_); }

  // This thread's; null once the thread's objects are gone (thread_kept).
  static KeptReply* get() { return thread_kept<KeptReply>(); }

  // The record as a fresh Message after skip_headers would be. (Its own
  // pending-header flag is set only by the header callbacks, which are off.)
  // Its own body stream is emptied only when the next reply writes there
  // (when this thread's reply body is gone), not for every reply.
  Message& fresh(bool own_body) {
    http_parser_init(&reply_.parser, HTTP_RESPONSE);
    reply_.headers.clear();
    reply_.header_field.clear();
    reply_.header_value.clear();
    reply_.status.clear();
    reply_.body_stream = &reply_.body;
    if (own_body) reply_.body.str(std::string());
    reply_.complete = false;
    reply_.headers_complete = false;
    return reply_;
  }

 private:
  Message reply_;
};

// A reply of the library's own, ready to send with: no headers kept, the
// body in this thread's storage. The thread's kept record, or (late in the
// thread's life) one made in spare.
Message& own_reply(boost::optional<Message>& spare) {
  KeptReply* kept = KeptReply::get();
  ReplyBody* body = ReplyBody::get();
  Message* reply = nullptr;
  if (kept != nullptr) {
    reply = &kept->fresh(body == nullptr);
  } else {
    spare.emplace();
    reply = &*spare;
    skip_headers(*reply);
  }
  if (body != nullptr) body->attach(*reply);
  return *reply;
}

// The reply's body text, wherever it was kept.
std::string body_text(Message& reply) {
  ReplyBody* body = ReplyBody::get();
  return body != nullptr && body->holds(reply) ? body->text() : reply.body.str();
}

// A size as people write it: "24 MiB", or bytes when not whole MiB.
std::string size_text(std::size_t bytes) {
  const std::size_t mebibyte = 1024 * 1024;
  if (bytes % mebibyte == 0) return std::to_string(bytes / mebibyte) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

void send_request(const HTTPRequest& request, Message& reply) {
  // Whether the exchange failed shows in the reply: no status, or a body
  // that is not what the operation expects.
  Connection::Get().send(request.render(), reply);
}

bool accept_status(Message& reply, Accepted accepted, ErrorRecord error) {
  // A reply that did not arrive whole is no reply: the engine closed or fell
  // silent in its middle, sent what is not HTTP, or would not stop. Its
  // status may be cut short ("HTTP/1.1 20" parses as 20) and its body is
  // partial, so neither is judged. The record gets code 0 and the
  // connection's account of why, never an empty text that a caller could
  // not tell from an unwritten record.
  // An engine whose API version cannot be used has the code the
  // connection gives (599), with the text naming both versions.
  if (!reply.complete) {
    const Connection& connection = Connection::Get();
    const std::string& why = connection.failure();
    fail(error, connection.failure_code(), why.empty() ? "the Docker Engine sent no complete reply" : why);
    return false;
  }
  const unsigned status = reply.parser.status_code;
  if (std::find(accepted.begin(), accepted.end(), status) != accepted.end()) return true;
  fail(error, static_cast<uint16_t>(status), body_text(reply));
  return false;
}

Json::Value parse_reply(Message& reply, ErrorRecord error, const RecordMembers* records,
                        const DocumentCheck& check) {
  ReplyBody* body = ReplyBody::get();
  const bool held = body != nullptr && body->holds(reply);
  // Measured before the text is copied out or parsed: a parsed document
  // costs many times its text.
  const std::streamoff size =
      held ? static_cast<std::streamoff>(body->size()) : static_cast<std::streamoff>(reply.body.tellp());
  const std::size_t limit = json_limit_bytes();
  const bool too_large = size > static_cast<std::streamoff>(limit);
  // A listing (records given) of any length up to the reply limit is read
  // entry by entry below, in the memory of one entry and of the members
  // its records keep; any other document is refused unparsed.
  if (too_large && records == nullptr) {
    fail(error, kLibraryFailure, "the reply of the Docker Engine is too large to read: more than " + size_text(limit));
    return Json::Value();
  }
  // Parsed where it was received; copied only into a failure's record.
  const std::string owned = held ? std::string() : reply.body.str();
  const std::string& text = held ? body->text() : owned;
  Json::Value document;
  if (too_large) {
    if (!parse_list_by_entry(text, *records, limit, document) || (check && !check(document))) {
      fail(error, kLibraryFailure,
           "the reply of the Docker Engine is too large to read: more than " + size_text(limit));
      return Json::Value();
    }
    return document;
  }
  // Every reply the library reads as JSON is an object or a list; a null
  // document would pass for "nothing" with the record untouched.
  if (!parse_engine_json(text, document, records) || document.isNull() || (check && !check(document))) {
    fail(error, kLibraryFailure, text);
    return Json::Value();
  }
  return document;
}

Json::Value call_json(const HTTPRequest& request, Accepted accepted, ErrorRecord error,
                      const RecordMembers* records, const DocumentCheck& check) {
  boost::optional<Message> spare;
  Message& reply = own_reply(spare);
  send_request(request, reply);
  if (!accept_status(reply, accepted, error)) return Json::Value();
  return parse_reply(reply, error, records, check);
}

Json::Value call_json_or_nothing(const HTTPRequest& request, Accepted accepted, ErrorRecord error,
                                 bool& nothing) {
  boost::optional<Message> spare;
  Message& reply = own_reply(spare);
  ReplyBody* body = ReplyBody::get();
  send_request(request, reply);
  nothing = false;
  if (!accept_status(reply, accepted, error)) return Json::Value();
  const std::size_t size = body != nullptr && body->holds(reply) ? body->size()
                                                                  : static_cast<std::size_t>(reply.body.tellp());
  if (size == 0) {
    nothing = true;
    return Json::Value();
  }
  return parse_reply(reply, error);
}

namespace {

bool read_reply(const HTTPRequest& request, Accepted accepted, ErrorRecord error, const BodyRead& read,
                bool* nothing) {
  boost::optional<Message> spare;
  Message& reply = own_reply(spare);
  ReplyBody* body = ReplyBody::get();
  send_request(request, reply);
  if (!accept_status(reply, accepted, error)) return false;
  const bool held = body != nullptr && body->holds(reply);
  const std::size_t size = held ? body->size() : static_cast<std::size_t>(reply.body.tellp());
  if (nothing != nullptr && size == 0) {
    *nothing = true;
    return true;
  }
  const std::size_t limit = json_limit_bytes();
  if (size > limit) {
    fail(error, kLibraryFailure, "the reply of the Docker Engine is too large to read: more than " + size_text(limit));
    return false;
  }
  const std::string owned = held ? std::string() : reply.body.str();
  const std::string& text = held ? body->text() : owned;
  if (read(text)) return true;
  fail(error, kLibraryFailure, text);
  return false;
}

}  // namespace

bool call_read(const HTTPRequest& request, Accepted accepted, ErrorRecord error, const BodyRead& read) {
  return read_reply(request, accepted, error, read, nullptr);
}

bool call_read_or_nothing(const HTTPRequest& request, Accepted accepted, ErrorRecord error, const BodyRead& read,
                          bool& nothing) {
  nothing = false;
  return read_reply(request, accepted, error, read, &nothing);
}

bool call(const HTTPRequest& request, Accepted accepted, ErrorRecord error) {
  boost::optional<Message> spare;
  Message& reply = own_reply(spare);
  send_request(request, reply);
  return accept_status(reply, accepted, error);
}

std::string path_segment(const std::string& name) { return HTTPRequest::url_encode(name); }

}  // namespace detail
}  // namespace vazivedereziv
