#ifndef VAZIVEDEREZIV_SRC_COMMON_WIPE_H_
#define VAZIVEDEREZIV_SRC_COMMON_WIPE_H_

#include <string.h>

#include <string>

namespace vazivedereziv {
namespace detail {

// Overwrites the whole storage of text (its capacity, not only its size)
// with zeros in a way the compiler may not leave out, and empties it: for
// buffers that held a password once they are sent. Storage a string gave
// up when it grew is not reached, so a buffer that will hold a secret is
// reserved to its full size before the secret goes in.
inline void wipe(std::string& text) {
  if (text.capacity() > 0) explicit_bzero(&text[0], text.capacity());
  text.clear();
}

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_COMMON_WIPE_H_
