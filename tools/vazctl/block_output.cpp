/*
 * Gathers pieces of output in one buffer that holds bytes for a single descriptor at a time.
 * write() flushes when the descriptor changes, so bytes leave in the order they came; a piece then
 * goes straight to the writer or into the buffer, which flush() empties. A false from the writer
 * comes back to the caller, except in the destructor.
 */
#include "block_output.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "watch.h"

namespace vazctl {

BlockOutput::BlockOutput(bool at_once, Writer writer, const std::function<bool(int fd)>& terminal)
    : writer_(writer ? std::move(writer) : Writer(&write_out)), at_once_(at_once) {
  for (int fd = 1; fd <= 2; ++fd) terminal_[fd - 1] = terminal ? terminal(fd) : isatty(fd) == 1;
  pending_.reserve(kBlock);
}

BlockOutput::~BlockOutput() { flush(); }

bool BlockOutput::write(int fd, const char* data, std::size_t size) {
  if (fd != pending_fd_ && !flush()) return false;
  pending_fd_ = fd;
  if (at_once(fd)) return size == 0 || writer_(fd, data, size);
  while (size > 0) {
    if (pending_.empty() && size >= kBlock) {
      // Whole blocks straight from the piece, without a copy.
      const std::size_t whole = size - size % kBlock;
      if (!writer_(fd, data, whole)) return false;
      data += whole;
      size -= whole;
      continue;
    }
    const std::size_t taken = std::min(size, kBlock - pending_.size());
    pending_.append(data, taken);
    data += taken;
    size -= taken;
    if (pending_.size() == kBlock && !flush()) return false;
  }
  return true;
}

bool BlockOutput::flush() {
  if (pending_.empty()) return true;
  const bool written = writer_(pending_fd_, pending_.data(), pending_.size());
  // Cleared after a failure too, so the destructor does not send the same bytes again.
  pending_.clear();
  return written;
}

}  // namespace vazctl
