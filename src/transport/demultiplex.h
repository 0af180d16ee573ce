#ifndef VAZIVEDEREZIV_SRC_TRANSPORT_DEMULTIPLEX_H_
#define VAZIVEDEREZIV_SRC_TRANSPORT_DEMULTIPLEX_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "transport/exchange.h"
#include "vazivedereziv/std_stream.h"

// The engine's framed stream of a container without a terminal: each frame
// is an 8-byte header (the stream byte 0, 1 or 2, three zero bytes, the
// payload length as a big-endian 32-bit number) and the payload. Stream 3
// carries the engine's own error (such as "Error grabbing logs: ...") and
// ends the stream. One demultiplexer undoes it for logs, attach and exec
// alike.

namespace vazivedereziv {
namespace detail {

// A frame's payload is handed out whole up to this size; a longer frame
// comes out in pieces of this size, each with its stream, so that memory
// stays bounded whatever length a header claims.
constexpr std::size_t kMaxFramePiece = 1024u * 1024u;

// Called with each payload (or piece of one), in the order written;
// returning false stops the demultiplexer.
typedef std::function<bool(StdStream stream, const char* data, std::size_t size)> FramePieces;

// How a framed stream ended, once all of its bytes were fed.
enum class FramesEnd {
  kWhole,    // at a frame boundary
  kStopped,  // pieces returned false
  kFailed,   // the record was filled (see Demultiplexer::finish)
};

class Demultiplexer {
 public:
  explicit Demultiplexer(FramePieces pieces, std::size_t max_piece = kMaxFramePiece);

  // Takes the next bytes of the stream, in any split: a header or payload
  // cut across calls is joined. False once pieces returned false or a
  // header was not a frame header (see garbage()); later calls then take
  // nothing. Throws what pieces throws.
  bool feed(const char* data, std::size_t size);

  // Whether a header was not a frame header (a stream byte above 3, or a
  // padding byte that is not zero).
  bool garbage() const { return garbage_; }
  // Whether a whole frame of stream 3 arrived; its text is engine_error()
  // (at most the piece limit of it).
  bool engine_failed() const { return engine_failed_; }
  const std::string& engine_error() const { return engine_error_; }
  // Whether pieces returned false.
  bool stopped() const { return stopped_; }
  // Whether the bytes so far ended exactly at a frame boundary; a stream
  // that ends otherwise was cut in the middle of a frame.
  bool between_frames() const { return header_size_ == 0 && remaining_ == 0 && held_.empty(); }

  // The verdict on the stream once all of it was fed; what names it in the
  // texts of the record (599): "the WHAT stream is not framed as the engine
  // frames it" when a header was not a frame header, "the WHAT stream ended
  // inside a frame" when it was cut in a frame. A frame of stream 3 fails
  // it with 500 and the engine's text.
  FramesEnd finish(const char* what, ErrorRecord error) const;

 private:
  bool emit(const char* data, std::size_t size);

  FramePieces pieces_;
  std::size_t max_piece_;
  unsigned char header_[8];
  std::size_t header_size_ = 0;  // header bytes gathered so far
  uint32_t remaining_ = 0;       // payload bytes of the current frame still to come
  StdStream stream_ = StdStream::out;
  std::string held_;  // payload gathered and not handed out yet
  bool garbage_ = false;
  bool stopped_ = false;
  bool engine_frame_ = false;  // the current frame is of stream 3
  bool engine_failed_ = false;
  std::string engine_error_;
};

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_TRANSPORT_DEMULTIPLEX_H_
