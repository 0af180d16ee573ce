#include "transport/demultiplex.h"
#include "transport/exchange.h"
#include "transport/stream.h"
#include "transport/unix_time.h"
#include "vazivedereziv/container.h"

namespace detail = vazivedereziv::detail;

bool Container::logs(const std::string& name, const LogOptions& options,
                     const LogCallback& callback, boost::optional<DockerError&> error,
                     boost::optional<const StopHandle&> stop) {
  // The engine frames the output of a container without a terminal only,
  // and its reply does not say which it sends.
  const Json::Value document = inspect(name, error);
  if (!document.isObject()) return false;
  const Json::Value& config = document["Config"];
  const bool terminal = config.isObject() && config["Tty"].isBool() && config["Tty"].asBool();
  const Json::Value& id = document["Id"];

  HTTPRequest request;
  request.method = HTTPRequest::GET;
  // By id: the name may pass to another container while we stream.
  request.path = "/containers/" + detail::path_segment(id.isString() ? id.asString() : name) + "/logs";
  request.query["stdout"] = "1";
  request.query["stderr"] = "1";
  if (options.follow) request.query["follow"] = "1";
  if (options.timestamps) request.query["timestamps"] = "1";
  if (options.tail >= 0) request.query["tail"] = std::to_string(options.tail);
  const std::string since = detail::unix_time_query(options.since);
  if (!since.empty()) request.query["since"] = since;

  detail::Demultiplexer frames([&callback](StdStream stream, const char* data, std::size_t size) {
    return callback(stream, std::string(data, size));
  });
  const detail::BodyPieces pieces = [&](const char* data, std::size_t size) {
    if (terminal) return callback(StdStream::out, std::string(data, size));
    return frames.feed(data, size);
  };
  detail::StreamOptions stream;
  // A followed container may stay quiet for as long as it runs.
  stream.silence = options.follow ? detail::Silence::kQuietAfterHead : detail::Silence::kLimited;
  stream.stop = stop.get_ptr();
  const detail::StreamEnd end = detail::run_stream(request, {200}, pieces, error, stream);
  if (end == detail::StreamEnd::kFailed) return false;
  // Stopped by the caller: what came so far was handed out whole.
  if (end == detail::StreamEnd::kHalted) return true;
  // A terminal's output never reaches the demultiplexer, whose verdict is
  // then kWhole.
  return frames.finish("log", error) != detail::FramesEnd::kFailed;
}
