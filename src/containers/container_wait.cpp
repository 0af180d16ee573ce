#include <boost/shared_ptr.hpp>

#include "common/json_text.h"
#include "transport/exchange.h"
#include "transport/stream.h"
#include "vazivedereziv/container.h"

namespace detail = vazivedereziv::detail;

namespace {

// The engine's answer is one small document; more is not an answer.
const std::size_t kMaxWaitReply = 64 * 1024;
const char kTooLarge[] = "the engine's wait reply is too large";
const char kHalted[] = "wait stopped by its stop handle";

}  // namespace

boost::optional<int64_t> Container::wait(const std::string& name, boost::optional<DockerError&> error,
                                         boost::optional<const StopHandle&> stop) {
  if (!check_name(name, error)) return boost::none;
  HTTPRequest request;
  request.method = HTTPRequest::POST;
  request.path = "/containers/" + detail::path_segment(name) + "/wait";
  request.query["condition"] = "not-running";

  std::string body;
  const detail::BodyPieces pieces = [&body](const char* data, std::size_t size) {
    body.append(data, size);
    return body.size() <= kMaxWaitReply;
  };
  // The engine answers with its head at once and with the body when the
  // container stops, which may be hours later.
  detail::StreamOptions stream;
  stream.silence = detail::Silence::kQuietAfterHead;
  stream.stop = stop.get_ptr();
  const detail::StreamEnd end = detail::run_stream(request, {200}, pieces, error, stream);
  if (end == detail::StreamEnd::kFailed) return boost::none;
  if (end == detail::StreamEnd::kHalted) {
    detail::fail(error, detail::kLibraryFailure, kHalted);
    return boost::none;
  }
  if (end == detail::StreamEnd::kStopped) {
    detail::fail(error, detail::kLibraryFailure, kTooLarge);
    return boost::none;
  }
  Json::Value document;
  if (!detail::parse_json(body, document, false) || !document.isObject() ||
      !document["StatusCode"].isInt64()) {
    detail::fail(error, detail::kLibraryFailure, body);
    return boost::none;
  }
  // The engine could not wait to the end (the container was removed, or
  // the engine shuts down).
  const Json::Value& failure = document["Error"];
  if (failure.isObject() && failure["Message"].isString() && !failure["Message"].asString().empty()) {
    detail::fail(error, detail::kLibraryFailure, body);
    return boost::none;
  }
  const int64_t code = document["StatusCode"].asInt64();
  // Podman answers -1 for a container that never ran; Docker answers 0,
  // the exit code both engines' inspections give such a container. Callers
  // get that one answer on both: a negative code of a container that never
  // started is its inspection's exit code.
  if (code < 0) {
    const boost::shared_ptr<Container> record = Container::load(name);
    if (record && !record->running && record->started_at.is_not_a_date_time()) return record->exit_code;
  }
  return code;
}
