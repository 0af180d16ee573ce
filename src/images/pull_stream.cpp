#include "images/pull_stream.h"

#include <exception>

#include <boost/exception/diagnostic_information.hpp>

#include "common/config.h"
#include "common/engine_json.h"
#include "common/json_text.h"
#include "common/log.h"
#include "transport/exchange.h"

namespace vazivedereziv {
namespace detail {

namespace {

// The map is all the state a pull keeps between events, so a layer's
// announced total lives there too, under the layer's id behind this byte,
// and so does the sum of all counts, under two keys of the mark alone. The
// byte never occurs in UTF-8 text, and the engine writes its JSON in UTF-8;
// an event whose id holds it is not counted, so no layer id can collide
// with such a key.
const char kTotalMark = '\xff';
const std::string kSumLow = std::string(2, kTotalMark) + "0";
const std::string kSumHigh = std::string(2, kTotalMark) + "1";

std::string total_key(const std::string& layer) { return kTotalMark + layer; }

// Marks a layer whose download the engine said has ended, under two marks
// and a letter, apart from the sum's keys.
std::string done_key(const std::string& layer) { return std::string(2, kTotalMark) + "d" + layer; }

bool is_total_key(const std::string& key) { return !key.empty() && key[0] == kTotalMark; }

// The sum of all layer counts, kept as it changes so that an event costs
// the same however many layers the pull has. 128 bits, so that it stays
// exact when it passes 2^64; callbacks get it saturated at 2^64 - 1.
class Sum {
 public:
  explicit Sum(LayerProgress& layer_progress)
      : low_(layer_progress[kSumLow]), high_(layer_progress[kSumHigh]) {}

  void add(uint64_t count) {
    low_ += count;
    if (low_ < count) ++high_;
  }
  void subtract(uint64_t count) {
    if (low_ < count) --high_;
    low_ -= count;
  }
  uint64_t saturated() const { return high_ != 0 ? UINT64_MAX : low_; }

 private:
  uint64_t& low_;
  uint64_t& high_;
};

// Makes sure the map carries the sum of its counts: a map that a caller of
// on_pull_body_chunk_ filled without it gets it added up once.
void ensure_sum(LayerProgress& layer_progress) {
  if (layer_progress.count(kSumLow) != 0) return;
  uint64_t low = 0;
  uint64_t high = 0;
  for (const auto& entry : layer_progress) {
    if (is_total_key(entry.first)) continue;
    low += entry.second;
    if (low < entry.second) ++high;
  }
  layer_progress[kSumLow] = low;
  layer_progress[kSumHigh] = high;
}

bool set_count(const std::string& layer, uint64_t count, const Image::Progress& callback,
               LayerProgress& layer_progress) {
  ensure_sum(layer_progress);
  uint64_t& stored = layer_progress[layer];
  if (stored == count) return true;
  Sum sum(layer_progress);
  sum.subtract(stored);
  sum.add(count);
  stored = count;
  if (!callback) return true;
  return callback(sum.saturated());
}


}  // namespace

Image::Progress progress_of(Image::ProgressCallback callback) {
  if (callback == nullptr) return Image::Progress();
  return [callback](uint64_t total) {
    callback(total);
    return true;
  };
}

// Statuses the engine gives a layer once its download has ended. The engine
// passes on only the newest status of a layer when they come faster than it
// writes them, so on a loaded machine any one of them, "Download complete"
// included, may be missing: whichever comes first tells of the end.
bool is_downloaded_status(const std::string& status) {
  return status == "Verifying Checksum" || status == "Download complete" ||
         status == "Extracting" || status == "Pull complete";
}

namespace {

bool is_pushed_status(const std::string& status) { return status == "Pushed"; }
bool never_ended(const std::string&) { return false; }

}  // namespace

#define VAZ_STOP_TEXTS(operation)                                               \
  operation " stopped by the progress callback",                                \
      operation " stopped: the progress callback threw an exception",           \
      operation " stopped: its progress stream could not be read",              \
      operation " stopped: a progress event of the engine exceeds the line limit of 1 MiB"

const TransferWords kPullWords = {"Downloading", is_downloaded_status, VAZ_STOP_TEXTS("pull")};
const TransferWords kPushWords = {"Pushing", is_pushed_status, VAZ_STOP_TEXTS("push")};
const TransferWords kLoadWords = {"Loading layer", never_ended, VAZ_STOP_TEXTS("load")};

#undef VAZ_STOP_TEXTS

uint64_t total_of(const LayerProgress& layer_progress) {
  const auto low = layer_progress.find(kSumLow);
  if (low == layer_progress.end()) return 0;
  const auto high = layer_progress.find(kSumHigh);
  return high != layer_progress.end() && high->second != 0 ? UINT64_MAX : low->second;
}

bool count_pull_event(const Json::Value& event, const Image::Progress& callback,
                      LayerProgress& layer_progress, const TransferWords& words) {
  if (!event.isObject()) return true;
  const std::string status = string_member(event, "status");
  const bool downloading = status == words.moving;
  if (!downloading && !words.ended(status)) return true;
  // Events without an id share the entry of the empty id.
  const std::string layer = string_member(event, "id");
  if (layer.find(kTotalMark) != std::string::npos) return true;

  if (!downloading) {
    layer_progress[done_key(layer)] = 1;
    // Only "Downloading" tells a layer's size: a layer never announced by
    // it counts nothing.
    const auto total = layer_progress.find(total_key(layer));
    if (total == layer_progress.end()) return true;
    return set_count(layer, total->second, callback, layer_progress);
  }
  const Json::Value& detail = event["progressDetail"];
  // Under load a "Downloading" can also come after the end of its layer,
  // even as the layer's first: a layer whose download ended counts its whole
  // size as soon as it is told, and its count never goes back.
  if (layer_progress.count(done_key(layer)) != 0) {
    if (!detail.isObject() || !detail["total"].isUInt64()) return true;
    const uint64_t size = detail["total"].asUInt64();
    layer_progress[total_key(layer)] = size;
    return set_count(layer, size, callback, layer_progress);
  }
  uint64_t count = 0;
  if (detail.isObject()) {
    // Counts beyond 32 bits have always counted as 0; a total is taken in
    // full.
    const Json::Value& current = detail["current"];
    if (current.isUInt()) count = current.asUInt64();
    const Json::Value& total = detail["total"];
    if (total.isUInt64()) layer_progress[total_key(layer)] = total.asUInt64();
  }
  return set_count(layer, count, callback, layer_progress);
}

// A line is parsed as one document, which costs many times its text: the
// event streams' line limit keeps its memory bounded.
PullStream::PullStream(const Image::Progress& callback, const TransferWords& words, const EventSeen& seen)
    : callback_(callback), words_(words), seen_(seen), lines_(kMaxStreamLineBytes) {}

bool PullStream::take(const char* data, std::size_t size) noexcept {
  if (stopped_ != nullptr) return false;
  try {
    // The engine ends its lines with "\r\n".
    const LineSplitter::Taken taken = lines_.take(data, size, [this](const std::string& line) {
      handle(line);
      return stopped_ == nullptr;
    });
    if (taken == LineSplitter::kTooLong) stop(words_.event_too_large);
  } catch (...) {
    stop(words_.unreadable);
  }
  if (stopped_ != nullptr) lines_.clear();
  return stopped_ == nullptr;
}

void PullStream::finish() noexcept {
  if (stopped_ != nullptr || lines_.rest().empty()) return;
  try {
    handle(lines_.rest());
  } catch (...) {
    stop(words_.unreadable);
  }
  lines_.clear();
}

void PullStream::handle(const std::string& line) {
  Json::Value event;
  // Never throws.
  if (!parse_engine_json(line, event)) return;
  if (!engine_error_ && event.isObject() && event.isMember("error")) {
    const Json::Value& text = event["error"];
    DockerError reported;
    reported.code = 500;
    reported.message = text.isString() ? text.asString() : line;
    engine_error_ = reported;
  }
  try {
    if (!count_pull_event(event, callback_, layer_progress_, words_)) stop(words_.callback_stopped);
    if (stopped_ == nullptr && seen_) seen_(event);
  } catch (...) {
    stop(words_.callback_threw);
  }
}

void PullStream::stop(const char* text) noexcept {
  // Nothing here allocates before the pull is stopped, so that stopping
  // cannot fail itself. The stream ends when take returns false: its
  // connection is closed, so the engine stops streaming to us.
  stopped_ = text;
  try {
    if (std::current_exception()) {
      VAZ_LOG("%s: %s", text, boost::current_exception_diagnostic_information().c_str());
    } else {
      VAZ_LOG("%s", text);
    }
  } catch (...) {
  }
}

bool run_progress_stream(const HTTPRequest& request, PullStream& stream,
                         const StreamOptions& options, const char* halted,
                         boost::optional<DockerError&> error, const char* closed) {
  DockerError failure;
  const StreamEnd end = run_stream(
      request, {200}, [&stream](const char* data, std::size_t size) { return stream.take(data, size); },
      failure, options);
  if (end == StreamEnd::kHalted) {
    // As when the callback stops it: the image, or the registry's copy,
    // may be incomplete.
    fail(error, kLibraryFailure, halted);
    return false;
  }
  stream.finish();

  if (stream.stopped() != nullptr) {
    fail(error, kLibraryFailure, stream.stopped());
    return false;
  }
  if (stream.engine_error()) {
    // Once the engine has begun its 200 reply it can tell of a failure (a
    // refused login, a cut archive) only inside the stream.
    fail(error, stream.engine_error()->code, stream.engine_error()->message);
    return false;
  }
  if (end == StreamEnd::kFailed) {
    const bool lost = closed != nullptr && failure.code == 0 && failure.message == kStreamClosed;
    fail(error, failure.code, lost ? std::string(closed) : failure.message);
    return false;
  }
  return true;
}

}  // namespace detail
}  // namespace vazivedereziv
