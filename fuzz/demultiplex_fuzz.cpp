// Any bytes as the engine's framed output, fed to the demultiplexer in the
// reads an input chooses and with a piece limit it chooses: what comes out
// per stream, and the verdict, are those of a plain reading of the frames,
// however the bytes were split (a frame cut short gives only its whole
// pieces); no piece exceeds the limit, and no byte of stream 3 (the
// engine's error) comes out as output.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "fake_peer.h"
#include "transport/demultiplex.h"

namespace {

using vazivedereziv::detail::Demultiplexer;

// The frames read one after another from the whole text.
struct Reading {
  std::string streams[3];
  std::string engine_error;
  bool engine_failed = false;
  bool garbage = false;
  bool between_frames = true;
};

Reading read_plainly(const std::string& text, std::size_t max_piece) {
  Reading reading;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text.size() - at < 8) {
      reading.between_frames = false;
      break;
    }
    const unsigned char* header = reinterpret_cast<const unsigned char*>(text.data() + at);
    if (header[0] > 3 || header[1] != 0 || header[2] != 0 || header[3] != 0) {
      reading.garbage = true;
      break;
    }
    const std::size_t length = (std::size_t(header[4]) << 24) | (std::size_t(header[5]) << 16) |
                               (std::size_t(header[6]) << 8) | std::size_t(header[7]);
    at += 8;
    const std::size_t present = std::min(length, text.size() - at);
    if (header[0] == 3) {
      reading.engine_error.append(text, at, std::min(present, max_piece));
      if (present < length) {
        reading.between_frames = false;
        break;
      }
      reading.engine_failed = true;
      break;
    }
    // A frame cut short gives only its whole pieces.
    reading.streams[header[0]].append(text, at, present < length ? present / max_piece * max_piece : present);
    at += present;
    if (present < length) {
      reading.between_frames = false;
      break;
    }
  }
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t max_piece = 1 + data[0] % 64;
  ++data;
  --size;
  const std::vector<uint8_t> pattern = vazfuzz::take_pattern(data, size);
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Reading expected = read_plainly(text, max_piece);

  std::string streams[3];
  bool oversized = false;
  Demultiplexer frames(
      [&](StdStream stream, const char* piece, std::size_t length) {
        if (length > max_piece || length == 0) oversized = true;
        streams[static_cast<int>(stream)].append(piece, length);
        return true;
      },
      max_piece);
  for (const std::string& read : vazfuzz::cut(text, pattern)) {
    if (!frames.feed(read.data(), read.size())) break;
  }
  VAZFUZZ_CHECK(!oversized);
  for (int stream = 0; stream < 3; ++stream) VAZFUZZ_CHECK(streams[stream] == expected.streams[stream]);
  VAZFUZZ_CHECK(frames.garbage() == expected.garbage);
  VAZFUZZ_CHECK(frames.engine_failed() == expected.engine_failed);
  if (expected.engine_failed) VAZFUZZ_CHECK(frames.engine_error() == expected.engine_error);
  if (!expected.garbage && !expected.engine_failed) {
    VAZFUZZ_CHECK(frames.between_frames() == expected.between_frames);
  }
  return 0;
}
