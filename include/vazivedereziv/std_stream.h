#ifndef VAZIVEDEREZIV_STD_STREAM_H_
#define VAZIVEDEREZIV_STD_STREAM_H_

#include <cstdint>

// The standard stream a piece of a container's output (or input) belongs
// to, numbered as the engine numbers them in its framed streams.
enum class StdStream : uint8_t { in = 0, out = 1, err = 2 };

#endif  // VAZIVEDEREZIV_STD_STREAM_H_
