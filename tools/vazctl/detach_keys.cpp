// The key sequence that leaves a terminal session, as the docker command
// reads and watches it.

#include <cctype>
#include <string>

#include "acting.h"

namespace vazctl {

bool parse_detach_keys(const std::string& text, std::string& keys) {
  std::string sequence;
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type comma = text.find(',', start);
    const std::string key = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (key.size() == 1) {
      sequence += key;
    } else {
      std::string lowered;
      for (const char letter : key) lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
      if (lowered.size() != 6 || lowered.compare(0, 5, "ctrl-") != 0) return false;
      const char value = lowered[5];
      if (value >= 'a' && value <= 'z') {
        sequence += static_cast<char>(value - 'a' + 1);
      } else {
        static const std::string marks = "@[\\]^_";
        const std::string::size_type mark = marks.find(value);
        if (mark == std::string::npos) return false;
        // Ctrl-@ is NUL, Ctrl-[ escape, and so on up to Ctrl-_ (31).
        sequence += static_cast<char>(mark == 0 ? 0 : 26 + mark);
      }
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  keys = sequence;
  return true;
}

DetachKeys::DetachKeys(const std::string& keys) : keys_(keys) {}

bool DetachKeys::pass(const char* data, std::size_t size, std::string& out) {
  for (std::size_t index = 0; index < size; ++index) {
    held_ += data[index];
    // What is held is always the longest end of the input that begins the
    // sequence; the bytes before it go on.
    while (!held_.empty() && keys_.compare(0, held_.size(), held_) != 0) {
      out += held_[0];
      held_.erase(0, 1);
    }
    if (!keys_.empty() && held_ == keys_) {
      held_.clear();
      return true;
    }
  }
  return false;
}

std::string DetachKeys::release() {
  std::string held;
  held.swap(held_);
  return held;
}

}  // namespace vazctl
