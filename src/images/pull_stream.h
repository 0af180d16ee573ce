#ifndef VAZIVEDEREZIV_SRC_IMAGES_PULL_STREAM_H_
#define VAZIVEDEREZIV_SRC_IMAGES_PULL_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <boost/optional.hpp>
#include <boost/unordered_map.hpp>
#include <json/value.h>

#include "common/line_splitter.h"
#include "transport/stream.h"
#include "vazivedereziv/docker_error.h"
#include "vazivedereziv/image.h"

namespace vazivedereziv {
namespace detail {

typedef boost::unordered_map<std::string, uint64_t> LayerProgress;

// The statuses by which a progress stream of the engine tells of one
// layer: the status of its growing count, and those that tell its transfer
// has ended.
// Also the texts of why the stream was stopped, naming the operation.
struct TransferWords {
  const char* moving;
  bool (*ended)(const std::string& status);
  const char* callback_stopped;  // "pull stopped by the progress callback"
  const char* callback_threw;    // "pull stopped: the progress callback threw an exception"
  const char* unreadable;        // "pull stopped: its progress stream could not be read"
  const char* event_too_large;   // "pull stopped: a progress event of the engine exceeds the line limit of 1 MiB"
};
// A pull: "Downloading"; "Verifying Checksum", "Download complete",
// "Extracting", "Pull complete".
extern const TransferWords kPullWords;
// A push: "Pushing"; "Pushed".
extern const TransferWords kPushWords;
// A load: "Loading layer"; none.
extern const TransferWords kLoadWords;

// Applies one progress event of a pull (or, with words, of a push or a
// load) to the layer counts and calls
// callback (unless empty) with the new sum when a layer's count changed;
// the sum is kept in the map as it changes (each event costs the same
// however many layers there are) and saturates at 2^64 - 1.
// "Downloading" sets the layer's count to progressDetail/current (0 when
// that is missing or not a whole number below 2^32) and remembers
// progressDetail/total; the first status that tells the download ended
// ("Verifying Checksum", "Download complete", "Extracting", "Pull
// complete") sets the count to the remembered total, since the engine's
// last "Downloading" count of a layer falls short of its size. Other
// events, and values that are not objects, change nothing. Throws only what
// callback throws.
// Returns false when callback asked to stop.
bool count_pull_event(const Json::Value& event, const Image::Progress& callback,
                      LayerProgress& layer_progress, const TransferWords& words = kPullWords);

// The sum of the counts in layer_progress (saturated at 2^64 - 1).
uint64_t total_of(const LayerProgress& layer_progress);

// A plain progress function as a Progress that never stops; empty for null.
Image::Progress progress_of(Image::ProgressCallback callback);

// Reads the body of one accepted pull reply (or push, or load) as it
// arrives: joins the pieces into whole events (the engine ends each with a
// line break), counts each, and keeps the first error event. Memory stays
// with the layer counts and the line being read.
class PullStream {
 public:
  // Called with every event after it was counted, for what else it
  // carries ("aux", "stream"); may throw, which stops the stream as an
  // exception of the callback does.
  typedef std::function<void(const Json::Value& event)> EventSeen;

  explicit PullStream(const Image::Progress& callback, const TransferWords& words = kPullWords,
                      const EventSeen& seen = EventSeen());
  PullStream(const PullStream&) = delete;
  PullStream& operator=(const PullStream&) = delete;

  // Takes the next piece of the body; false once the pull is stopped. Never
  // throws: it runs inside http_parser, whose C frames an exception must
  // not cross. An exception of the callback (or of reading the stream)
  // stops the pull instead, and stopped() tells why.
  bool take(const char* data, std::size_t size) noexcept;
  // Handles an event that the end of the reply left without its line
  // break. Call once, after the stream.
  void finish() noexcept;

  // The fixed text of why the pull was stopped, or null when it was not.
  const char* stopped() const { return stopped_; }
  // Set by the first event that carries an "error" member: 500 and its
  // text. The engine reports a failed pull this way once its reply began.
  const boost::optional<DockerError>& engine_error() const { return engine_error_; }
  // The total the callback was last given.
  uint64_t total() const { return total_of(layer_progress_); }

 private:
  void handle(const std::string& line);
  // Stops the pull for text; logs the exception being handled, if any.
  void stop(const char* text) noexcept;

  Image::Progress callback_;
  const TransferWords& words_;
  EventSeen seen_;
  LayerProgress layer_progress_;
  LineSplitter lines_;
  const char* stopped_ = nullptr;
  boost::optional<DockerError> engine_error_;
};

// Runs request as a progress stream (a pull, push or load) read by
// stream, and judges its end: stopped by its stop handle (halted), stopped
// by the callback or by the stream's reading, an error event of the
// engine, a failed stream, in that order. False with the record filled on
// any of them. A stream the engine closed before its end fails with
// closed, when given, and with the stream runner's text otherwise.
bool run_progress_stream(const HTTPRequest& request, PullStream& stream,
                         const StreamOptions& options, const char* halted,
                         boost::optional<DockerError&> error, const char* closed = nullptr);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_IMAGES_PULL_STREAM_H_
