// Any bytes as the engine's answer to the start of a terminal session,
// delivered in the reads an input chooses: Exec::terminal either fails
// with a filled record (a text whenever the code is 0), or returns a session after a "101" head whose
// descriptor gives none of the head: only the input's last bytes, in
// order. (The scripted engine's packet socket drops the rest of a packet
// that a read takes only in part, so bytes in the head's last packet are
// not looked for; the unit tests check them on a stream socket.) The head
// is read in one pass and bounded by the parser, so no input costs more
// than its length.

#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "fake_peer.h"
#include "vazivedereziv/exec.h"

namespace {

const char kCreated[] = "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n{\"Id\":\"e\"}\n";

// What the session's descriptor holds now, without waiting: the peer has
// queued all it will (settle), and closed the connection or kept it open.
std::string queued(int fd) {
  std::string seen;
  char buffer[8192];
  for (;;) {
    const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
      seen.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return seen;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> pattern = vazfuzz::take_pattern(data, size);
  const std::string reply(reinterpret_cast<const char*>(data), size);
  vazfuzz::ScriptedPeer peer({vazfuzz::cut(kCreated, {}), vazfuzz::cut(reply, pattern)}, true);
  // No status the parser reads (three digits) nor a library code is this.
  constexpr uint16_t kUntouched = 4321;
  DockerError error;
  error.code = kUntouched;
  ExecOptions options;
  options.cmd = {"sh"};
  const boost::shared_ptr<Terminal> session = Exec::terminal("web", options, 0, 0, error);
  peer.settle();
  if (!session) {
    // A refusal may come with an empty body; its status is in the record.
    VAZFUZZ_CHECK_RECORD(error.code != kUntouched, error);
    VAZFUZZ_CHECK_RECORD(error.code != 0 || !error.message.empty(), error);
    return 0;
  }
  VAZFUZZ_CHECK_RECORD(error.code == kUntouched, error);
  // Only a "101" head hands the connection over (http_parser reads the
  // status line leniently: "HVTP/1.1 0101" passes, after any blank lines).
  const std::string::size_type start = reply.find_first_not_of("\r\n");
  VAZFUZZ_CHECK(start != std::string::npos && reply[start] == 'H');
  VAZFUZZ_CHECK(reply.find("101") != std::string::npos);
  // The bytes after the head (a packet the head ended inside is cut short
  // by the packet socket's reads, so what comes is the input's tail).
  const std::string rest = queued(session->fd());
  VAZFUZZ_CHECK(rest.size() < reply.size());
  VAZFUZZ_CHECK(reply.compare(reply.size() - rest.size(), rest.size(), rest) == 0);
  return 0;
}
