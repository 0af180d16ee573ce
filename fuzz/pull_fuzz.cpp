// A pull's progress stream of any bytes, in any chunks and reads, through
// Image::pull; and the same bytes as body pieces straight into
// on_pull_body_chunk_. Neither throws. A pull whose reply stopped before
// its end never reports success; a whole stream without error events
// never reports a failure.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <boost/unordered_map.hpp>

#include "check.h"
#include "fake_peer.h"
#include "vazivedereziv/image.h"

namespace {

void progress(uint64_t) {}

std::string chunked_reply(const vazfuzz::Pieces& chunks) {
  std::string text =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (const std::string& chunk : chunks) {
    char size[24];
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    text += size;
    text += chunk;
    text += "\r\n";
  }
  return text + "0\r\n\r\n";
}

// Whether body may hold an event with an "error" member (the name also
// spelled with escapes).
bool may_report_error(const std::string& body) {
  return body.find("error") != std::string::npos || body.find('\\') != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  const std::vector<uint8_t> chunk_pattern = vazfuzz::take_pattern(data, size);
  const std::vector<uint8_t> read_pattern = vazfuzz::take_pattern(data, size);
  const std::string body(reinterpret_cast<const char*>(data), size);
  const vazfuzz::Pieces chunks = vazfuzz::cut(body, chunk_pattern);

  if (mode & 1) {
    boost::unordered_map<std::string, uint64_t> layers;
    for (const std::string& piece : chunks) Image::on_pull_body_chunk_(piece, &progress, layers);
    return 0;
  }

  // The upper bits cut that many bytes off the reply's end.
  std::string reply = chunked_reply(chunks);
  const size_t cut_off = std::min<size_t>(mode >> 1, reply.size());
  reply.resize(reply.size() - cut_off);
  vazfuzz::ScriptedPeer peer({vazfuzz::cut(reply, read_pattern)}, true);
  DockerError error;
  error.code = 1;
  Image::pull("", Image::Name("app", "1.0"), &progress, error);
  if (cut_off > 0) {
    VAZFUZZ_CHECK_RECORD(error.code == 0 || (error.code == 500 && may_report_error(body)), error);
  } else if (!may_report_error(body)) {
    VAZFUZZ_CHECK_RECORD(error.code == 1, error);
  }
  return 0;
}
