// The steps of an exchange that the stream runner shares (see exchange.h);
// apart from the rest of exchange.cpp, which reads the settings the way
// only the library's own sources can.

#include "transport/exchange.h"

namespace vazivedereziv {
namespace detail {

void fail(ErrorRecord error, uint16_t code, const std::string& message) {
  if (!error) return;
  error->code = code;
  error->message = message;
}

void skip_headers(Message& reply) {
  reply.settings.on_header_field = nullptr;
  reply.settings.on_header_value = nullptr;
}

}  // namespace detail
}  // namespace vazivedereziv
