#ifndef VAZIVEDEREZIV_TESTS_SUPPORT_FRAMES_H_
#define VAZIVEDEREZIV_TESTS_SUPPORT_FRAMES_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vazivedereziv/std_stream.h"

namespace vaztest {

// A piece of a container's output as a callback gets it: its stream and
// its bytes; and the pieces of one run, in order.
typedef std::pair<StdStream, std::string> Piece;
typedef std::vector<Piece> Pieces;

// One frame as the engine writes it: the stream's number (any byte, to test
// the ones the engine never sends), three zero bytes, the payload's size in
// four bytes, most significant first, and the payload.
inline std::string frame(uint8_t stream, const std::string& payload) {
  const uint32_t size = static_cast<uint32_t>(payload.size());
  std::string header(8, '\0');
  header[0] = static_cast<char>(stream);
  header[4] = static_cast<char>(size >> 24);
  header[5] = static_cast<char>(size >> 16);
  header[6] = static_cast<char>(size >> 8);
  header[7] = static_cast<char>(size);
  return header + payload;
}

inline std::string frame(StdStream stream, const std::string& payload) {
  return frame(static_cast<uint8_t>(stream), payload);
}

}  // namespace vaztest

#endif  // VAZIVEDEREZIV_TESTS_SUPPORT_FRAMES_H_
