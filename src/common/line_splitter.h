#ifndef VAZIVEDEREZIV_SRC_COMMON_LINE_SPLITTER_H_
#define VAZIVEDEREZIV_SRC_COMMON_LINE_SPLITTER_H_

#include <cstddef>
#include <string>

// Joins the pieces of a body that the engine writes one line at a time
// (events, pull progress) into whole lines.

namespace vazivedereziv {
namespace detail {

// The longest line of the engine's event and progress streams that is
// read: no event or progress line comes near it, and a parsed line costs
// many times its text.
constexpr std::size_t kMaxStreamLineBytes = 1024 * 1024;

class LineSplitter {
 public:
  enum Taken {
    kGoOn,     // every whole line was handed out
    kStopped,  // the line function returned false
    kTooLong,  // a line, whole or not yet, exceeds the limit
  };

  // A line longer than max_line bytes is refused, whether it arrived in
  // one piece or is still being joined.
  explicit LineSplitter(std::size_t max_line) : max_line_(max_line) {}

  // Appends the piece and hands each line it completes, without its "\n"
  // and a "\r" before it, to line (bool(const std::string&)), in order,
  // until line returns false. Throws what line throws.
  template <typename Line>
  Taken take(const char* data, std::size_t size, Line&& line) {
    // Text before the new piece holds no line break: every complete line
    // was handed out when it arrived.
    std::string::size_type end = pending_.size();
    pending_.append(data, size);
    std::string::size_type start = 0;
    while ((end = pending_.find('\n', end)) != std::string::npos) {
      const std::string::size_type length =
          end > start && pending_[end - 1] == '\r' ? end - 1 - start : end - start;
      if (length > max_line_) {
        pending_.clear();
        return kTooLong;
      }
      const bool go_on = line(pending_.substr(start, length));
      start = ++end;
      if (!go_on) {
        pending_.erase(0, start);
        return kStopped;
      }
    }
    pending_.erase(0, start);
    return pending_.size() > max_line_ ? kTooLong : kGoOn;
  }

  // The text after the last line break: a last line without one.
  const std::string& rest() const { return pending_; }
  void clear() { pending_.clear(); }

 private:
  std::size_t max_line_;
  std::string pending_;
};

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_COMMON_LINE_SPLITTER_H_
