/*
 * Runs a state machine over bytes that arrive in any split: while remaining_ is zero, feed gathers
 * a header, otherwise it consumes payload. Output goes through emit to the callback, straight from
 * the caller's buffer when a piece is complete there, else through held_; stream 3 text gathers in
 * engine_error_. The flags that end the loop stay set, and finish turns them into the verdict
 * after the last feed.
 */
#include "transport/demultiplex.h"

#include <algorithm>
#include <utility>

namespace vazivedereziv {
namespace detail {

// A limit of 0 becomes 1; otherwise wanted would be 0 and feed would loop without consuming
// anything.
Demultiplexer::Demultiplexer(FramePieces pieces, std::size_t max_piece)
    : pieces_(std::move(pieces)), max_piece_(std::max<std::size_t>(max_piece, 1)) {}

bool Demultiplexer::emit(const char* data, std::size_t size) {
  if (!pieces_(stream_, data, size)) stopped_ = true;
  return !stopped_;
}

FramesEnd Demultiplexer::finish(const char* what, ErrorRecord error) const {
  // Tested before stopped_, which a stream 3 frame sets too.
  if (engine_failed_) {
    fail(error, 500, engine_error_);
    return FramesEnd::kFailed;
  }
  if (garbage_) {
    fail(error, kLibraryFailure, std::string("the ") + what + " stream is not framed as the engine frames it");
    return FramesEnd::kFailed;
  }
  // Precedes the boundary test because a refused piece can leave remaining_ above zero.
  if (stopped_) return FramesEnd::kStopped;
  if (!between_frames()) {
    fail(error, kLibraryFailure, std::string("the ") + what + " stream ended inside a frame");
    return FramesEnd::kFailed;
  }
  return FramesEnd::kWhole;
}

bool Demultiplexer::feed(const char* data, std::size_t size) {
  while (!stopped_ && !garbage_ && size > 0) {
    if (remaining_ == 0) {
      const std::size_t take = std::min(size, sizeof header_ - header_size_);
      std::copy(data, data + take, header_ + header_size_);
      header_size_ += take;
      data += take;
      size -= take;
      if (header_size_ < sizeof header_) break;
      header_size_ = 0;
      if (header_[0] > 3 || header_[1] != 0 || header_[2] != 0 || header_[3] != 0) {
        garbage_ = true;
        break;
      }
      engine_frame_ = header_[0] == 3;
      if (!engine_frame_) stream_ = static_cast<StdStream>(header_[0]);
      // Big-endian: bytes 0, 0, 1, 2 give 258.
      remaining_ = (uint32_t(header_[4]) << 24) | (uint32_t(header_[5]) << 16) |
                   (uint32_t(header_[6]) << 8) | uint32_t(header_[7]);
      if (engine_frame_ && remaining_ == 0) {
        engine_failed_ = stopped_ = true;
        break;
      }
      continue;  // an empty frame carries nothing to hand out
    }
    if (engine_frame_) {
      // The engine's error: kept (bounded), never handed out as output.
      const std::size_t take = std::min<std::size_t>(size, remaining_);
      // Text past max_piece_ is dropped but still counted off remaining_.
      engine_error_.append(data, std::min(take, max_piece_ - std::min(max_piece_, engine_error_.size())));
      remaining_ -= static_cast<uint32_t>(take);
      data += take;
      size -= take;
      if (remaining_ == 0) {
        engine_failed_ = stopped_ = true;
        break;
      }
      continue;
    }
    // The piece to hand out: the rest of the frame, at most max_piece_.
    const std::size_t wanted = std::min<std::size_t>(remaining_, max_piece_ - held_.size());
    const std::size_t take = std::min(size, wanted);
    if (held_.empty() && take == wanted) {
      // The whole piece is in hand: no copy.
      remaining_ -= static_cast<uint32_t>(take);
      data += take;
      size -= take;
      emit(data - take, take);
      continue;
    }
    held_.append(data, take);
    remaining_ -= static_cast<uint32_t>(take);
    data += take;
    size -= take;
    if (take == wanted) {
      std::string piece;
      // Empties held_ before the callback runs, so a throw leaves no stale bytes.
      piece.swap(held_);
      emit(piece.data(), piece.size());
    }
  }
  return !stopped_ && !garbage_;
}

}  // namespace detail
}  // namespace vazivedereziv
