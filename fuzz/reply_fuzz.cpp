// Any reply bytes, cut into any reads, through the connection into a
// Message. Afterwards a well-formed reply on the same connection must be
// read as itself: nothing of the first reply may leak into the next
// exchange, whatever the first one held.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "fake_peer.h"
#include "transport/exchange.h"
#include "vazivedereziv/connection.h"
#include "vazivedereziv/http_request.h"
#include "vazivedereziv/message.h"

namespace {

const char kNextReply[] = "HTTP/1.1 204 No Content\r\n\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> pattern = vazfuzz::take_pattern(data, size);
  const std::string reply_bytes(reinterpret_cast<const char*>(data), size);
  vazfuzz::ScriptedPeer peer({vazfuzz::cut(reply_bytes, pattern), {kNextReply}});

  {
    HTTPRequest request;
    request.path = "/containers/x/json";
    Message reply;
    std::string signalled;
    reply.body_signal.connect([&signalled](const std::string& piece) { signalled += piece; });
    Connection::Get().send(request.render(), reply);
    // Every body byte is both kept and signalled, in the same order.
    VAZFUZZ_CHECK(reply.body.str() == signalled);
    VAZFUZZ_CHECK(!reply.complete || reply.headers_complete);
  }
  peer.settle();

  HTTPRequest next;
  next.method = HTTPRequest::POST;
  next.path = "/containers/x/start";
  DockerError error;
  error.code = 1;
  const bool succeeded = vazivedereziv::detail::call(next, {204}, error);
  if (peer.finish() >= 2) {
    // The connection carried the next request, so it must have carried
    // the next reply, and only that.
    VAZFUZZ_CHECK_RECORD(succeeded && error.code == 1, error);
  } else {
    // Replaced (the fuzz copy's socket has no engine): no reply at all,
    // and a record that says so.
    VAZFUZZ_CHECK_RECORD(!succeeded && error.code == 0 && !error.message.empty(), error);
  }
  return 0;
}
