#include "transport/exchange.h"

#include <algorithm>

#include "common/json_text.h"

namespace vazivedereziv {
namespace detail {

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
  // partial, so neither is judged; the record keeps what body came.
  const unsigned status = reply.complete ? reply.parser.status_code : 0;
  if (std::find(accepted.begin(), accepted.end(), status) != accepted.end()) return true;
  fail(error, static_cast<uint16_t>(status), reply.body.str());
  return false;
}

Json::Value parse_reply(Message& reply, ErrorRecord error) {
  const std::string text = reply.body.str();
  Json::Value document;
  if (!parse_json(text, document, false)) {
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
