#include "transport/exchange.h"

#include <algorithm>

#include "common/json_text.h"

namespace vazivedereziv {
namespace detail {

namespace {

// A size as people write it: "24 MiB", or bytes when not whole MiB.
std::string size_text(std::size_t bytes) {
  const std::size_t mebibyte = 1024 * 1024;
  if (bytes % mebibyte == 0) return std::to_string(bytes / mebibyte) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

void fail(ErrorRecord error, uint16_t code, const std::string& message) {
  if (!error) return;
  error->code = code;
  error->message = message;
}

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
  if (!reply.complete) {
    const std::string& why = Connection::Get().failure();
    fail(error, 0, why.empty() ? "the Docker Engine sent no complete reply" : why);
    return false;
  }
  const unsigned status = reply.parser.status_code;
  if (std::find(accepted.begin(), accepted.end(), status) != accepted.end()) return true;
  fail(error, static_cast<uint16_t>(status), reply.body.str());
  return false;
}

Json::Value parse_reply(Message& reply, ErrorRecord error) {
  // Measured before the text is copied out or parsed: a parsed document
  // costs many times its text.
  if (reply.body.tellp() > static_cast<std::streamoff>(kMaxJsonReplyBytes)) {
    fail(error, kLibraryFailure,
         "the reply of the Docker Engine is too large to read: more than " + size_text(kMaxJsonReplyBytes));
    return Json::Value();
  }
  const std::string text = reply.body.str();
  Json::Value document;
  // Every reply the library reads as JSON is an object or a list; a null
  // document would pass for "nothing" with the record untouched.
  if (!parse_json(text, document, false) || document.isNull()) {
    fail(error, kLibraryFailure, text);
    return Json::Value();
  }
  return document;
}

Json::Value call_json(const HTTPRequest& request, Accepted accepted, ErrorRecord error) {
  Message reply;
  send_request(request, reply);
  if (!accept_status(reply, accepted, error)) return Json::Value();
  return parse_reply(reply, error);
}

bool call(const HTTPRequest& request, Accepted accepted, ErrorRecord error) {
  Message reply;
  send_request(request, reply);
  return accept_status(reply, accepted, error);
}

std::string path_segment(const std::string& name) { return HTTPRequest::url_encode(name); }

}  // namespace detail
}  // namespace vazivedereziv
