#ifndef VAZIVEDEREZIV_TOOLS_VAZCTL_BLOCK_OUTPUT_H_
#define VAZIVEDEREZIV_TOOLS_VAZCTL_BLOCK_OUTPUT_H_

#include <cstddef>
#include <functional>
#include <string>

namespace vazctl {

// The output of a stream command on standard output and standard error
// (descriptors 1 and 2). A log comes one line per piece: written as they
// come, a long log into a pipe or a file costs a system call per line. So,
// unless the descriptor is a terminal or the pieces must show at once
// (following a stream), pieces are gathered and written in blocks of
// kBlock bytes, and whatever is left when flush() is called. A piece for the
// other descriptor first writes what is gathered for this one, so that the
// two outputs keep their order when they go to the same file.
class BlockOutput {
 public:
  static constexpr std::size_t kBlock = 64 * 1024;
  // Writes all of data to a descriptor; false when the reader is gone.
  using Writer = std::function<bool(int fd, const char* data, std::size_t size)>;

  // at_once: every piece is written as it comes (follow mode). writer: how
  // the bytes leave (write_out); terminal: whether a descriptor is a
  // terminal (isatty), asked once per descriptor.
  explicit BlockOutput(bool at_once, Writer writer = Writer(),
                       const std::function<bool(int fd)>& terminal = std::function<bool(int fd)>());
  // Writes the rest (flush()); its failure is lost, as a stream that ends
  // has no one to tell.
  ~BlockOutput();
  BlockOutput(const BlockOutput&) = delete;
  BlockOutput& operator=(const BlockOutput&) = delete;

  // Takes one piece for fd (1 or 2); false when the reader is gone.
  bool write(int fd, const char* data, std::size_t size);
  // Writes what is gathered; false when the reader is gone.
  bool flush();

 private:
  bool at_once(int fd) const { return at_once_ || terminal_[fd == 2 ? 1 : 0]; }

  Writer writer_;
  bool at_once_;
  bool terminal_[2];
  std::string pending_;
  int pending_fd_ = 1;
};

}  // namespace vazctl

#endif  // VAZIVEDEREZIV_TOOLS_VAZCTL_BLOCK_OUTPUT_H_
