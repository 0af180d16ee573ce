// A pull's progress stream through Image::pull, and the same bytes as body
// pieces straight into on_pull_body_chunk_. Neither throws. The first byte
// chooses how the rest is read:
//   odd, second bit clear: the bytes as body pieces into on_pull_body_chunk_;
//   odd, second bit set:   a description of layers (sizes, the order and
//                          kind of their events), written as the engine
//                          writes a pull; the pull succeeds, and its last
//                          total is the sum of the layers' sizes;
//   even:                  the bytes as the stream, the upper bits cutting
//                          that many bytes off the reply's end. A pull whose
//                          reply stopped before its end never reports
//                          success; a whole stream without error events
//                          never reports a failure.
// A failure always leaves a record with a text.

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

uint64_t last_total = 0;
void progress(uint64_t total) { last_total = total; }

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

// Reads one byte of the description; 0 once it is used up.
uint8_t next_byte(const uint8_t*& data, size_t& size) {
  if (size == 0) return 0;
  --size;
  return *data++;
}

const char* const kEndStatuses[] = {"Verifying Checksum", "Download complete", "Extracting", "Pull complete"};

// A pull's progress stream as the engine writes it, from a description:
// up to eight layers, each with a size below 2^32, one to four
// "Downloading" events with counts up to its size, and one of the statuses
// that tell its download ended; the events of all layers interleaved in an
// order the description chooses, and a "Downloading" may come after its
// layer's end (as a loaded engine writes them). The sum of the sizes goes
// to expected_total.
std::string described_stream(const uint8_t*& data, size_t& size, uint64_t& expected_total) {
  struct Layer {
    std::string id;
    uint32_t size = 0;
    std::vector<std::string> events;
    size_t next = 0;
  };
  std::vector<Layer> layers(next_byte(data, size) % 8 + 1);
  expected_total = 0;
  for (size_t index = 0; index < layers.size(); ++index) {
    Layer& layer = layers[index];
    char id[16];
    std::snprintf(id, sizeof id, "%012zx", index + 0xa0);
    layer.id = id;
    for (int shift = 0; shift < 32; shift += 8) layer.size |= static_cast<uint32_t>(next_byte(data, size)) << shift;
    expected_total += layer.size;
    const uint8_t shape = next_byte(data, size);
    const int downloads = shape % 4 + 1;
    // Where among the "Downloading" events the end comes: after all of
    // them, or before the last one.
    const bool late_download = (shape & 4) != 0;
    const std::string end = std::string(R"({"status":")") + kEndStatuses[(shape >> 3) % 4] +
                            R"(","progressDetail":{},"id":")" + layer.id + "\"}";
    for (int download = 0; download < downloads; ++download) {
      const uint64_t current =
          download + 1 == downloads ? layer.size : layer.size / 256 * next_byte(data, size);
      char event[160];
      std::snprintf(event, sizeof event,
                    R"({"status":"Downloading","progressDetail":{"current":%llu,"total":%u},"id":"%s"})",
                    static_cast<unsigned long long>(current), layer.size, layer.id.c_str());
      if (late_download && download + 1 == downloads) layer.events.push_back(end);
      layer.events.push_back(event);
    }
    if (!late_download) layer.events.push_back(end);
  }
  std::string stream = R"({"status":"Pulling from library/app","id":"1.0"})" "\r\n";
  for (;;) {
    std::vector<Layer*> left;
    for (Layer& layer : layers) {
      if (layer.next < layer.events.size()) left.push_back(&layer);
    }
    if (left.empty()) break;
    Layer& chosen = *left[next_byte(data, size) % left.size()];
    stream += chosen.events[chosen.next++] + "\r\n";
  }
  return stream + R"({"status":"Status: Downloaded newer image for app:1.0"})" "\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  const bool described = (mode & 3) == 3;
  uint64_t expected_total = 0;
  std::string body;
  std::vector<uint8_t> chunk_pattern;
  std::vector<uint8_t> read_pattern;
  if (described) {
    chunk_pattern = vazfuzz::take_pattern(data, size);
    read_pattern = vazfuzz::take_pattern(data, size);
    body = described_stream(data, size, expected_total);
  } else {
    chunk_pattern = vazfuzz::take_pattern(data, size);
    read_pattern = vazfuzz::take_pattern(data, size);
    body.assign(reinterpret_cast<const char*>(data), size);
  }
  const vazfuzz::Pieces chunks = vazfuzz::cut(body, chunk_pattern);

  if ((mode & 3) == 1) {
    boost::unordered_map<std::string, uint64_t> layers;
    for (const std::string& piece : chunks) Image::on_pull_body_chunk_(piece, &progress, layers);
    return 0;
  }

  // The upper bits of an even mode cut that many bytes off the reply's end.
  std::string reply = chunked_reply(chunks);
  const size_t cut_off = described ? 0 : std::min<size_t>(mode >> 1, reply.size());
  reply.resize(reply.size() - cut_off);
  vazfuzz::ScriptedPeer peer({vazfuzz::cut(reply, read_pattern)}, true);
  DockerError error;
  error.code = 1;
  last_total = 0;
  Image::pull("", Image::Name("app", "1.0"), &progress, error);
  // A failure is never a record a caller could take for an unwritten one.
  VAZFUZZ_CHECK_RECORD(error.code == 1 || !error.message.empty(), error);
  if (described) {
    VAZFUZZ_CHECK_RECORD(error.code == 1, error);
    if (last_total != expected_total) {
      std::fprintf(stderr, "total %llu, layers' sizes %llu\n", static_cast<unsigned long long>(last_total),
                   static_cast<unsigned long long>(expected_total));
    }
    VAZFUZZ_CHECK(last_total == expected_total);
  } else if (cut_off > 0) {
    VAZFUZZ_CHECK_RECORD(error.code == 0 || (error.code == 500 && may_report_error(body)), error);
  } else if (!may_report_error(body)) {
    VAZFUZZ_CHECK_RECORD(error.code == 1, error);
  }
  return 0;
}
