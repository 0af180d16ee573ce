#include "vazivedereziv/image.h"

#include <cstddef>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "common/wipe.h"
#include "images/pull_stream.h"
#include "images/registry_auth.h"
#include "transport/exchange.h"
#include "transport/stream.h"

namespace detail = vazivedereziv::detail;

namespace {

const char kReplyCut[] = "connection to the engine lost during the pull";
const char kHalted[] = "pull stopped by its stop handle";

HTTPRequest pull_request(const std::string& prefix, const Image::Name& name) {
  HTTPRequest request;
  request.method = HTTPRequest::POST;
  request.path = "/images/create";
  if (Image::is_digest(name.tag)) {
    // A digest goes whole into the reference; as a "tag" Podman would join
    // it with a colon into a reference it cannot read.
    request.query["fromImage"] = prefix + static_cast<std::string>(name);
    return request;
  }
  // The tag goes in "tag" only: an engine other than Docker (Podman) refuses
  // a reference that names it twice. An empty tag means "latest", as the
  // docker command takes it: sent empty, Docker would pull every tag of the
  // repository.
  request.query["fromImage"] = prefix + name.repository;
  request.query["tag"] = name.tag.empty() ? std::string(Image::kDefaultTag) : name.tag;
  return request;
}

// Sends a pull and follows its progress; false with the record filled on
// failure. The pull runs on a connection of its own, so that the callback
// may run other operations of the library while it streams.
bool run_pull(const HTTPRequest& request, const Image::Progress& callback,
              boost::optional<DockerError&> error, boost::optional<const StopHandle&> stop) {
  detail::PullStream stream(callback);
  // A stream that stopped early (the engine died, the connection broke, or
  // the engine fell silent past the receive limit) is no success: the image
  // may be missing. It fails with 0 and kReplyCut.
  detail::StreamOptions options;
  options.cut = kReplyCut;
  options.stop = stop.get_ptr();
  return detail::run_progress_stream(request, stream, options, kHalted, error);
}

}  // namespace

boost::shared_ptr<Image> Image::pull(const std::string& prefix, const Name& name,
                                     ProgressCallback callback, boost::optional<DockerError&> error,
                                     boost::optional<const StopHandle&> stop) {
  return pull(prefix, name, detail::progress_of(callback), error, stop);
}

boost::shared_ptr<Image> Image::pull(const std::string& prefix, const Name& name,
                                     const Progress& callback, boost::optional<DockerError&> error,
                                     boost::optional<const StopHandle&> stop) {
  run_pull(pull_request(prefix, name), callback, error, stop);
  return boost::shared_ptr<Image>();
}

boost::shared_ptr<Image> Image::pull(const std::string& prefix, const Name& name,
                                     const Credentials& credentials, const Progress& callback,
                                     boost::optional<DockerError&> error,
                                     boost::optional<const StopHandle&> stop) {
  HTTPRequest request = pull_request(prefix, name);
  const std::string reference = request.query["fromImage"];
  detail::send_with_login(
      request, credentials, reference,
      [&callback, &stop](const HTTPRequest& sent, DockerError& record) {
        return run_pull(sent, callback, record, stop);
      },
      error);
  return boost::shared_ptr<Image>();
}

void Image::on_pull_body_chunk_(const std::string& piece, ProgressCallback callback,
                                boost::unordered_map<std::string, uint64_t>& layer_progress) {
  Json::Value event;
  if (!detail::parse_json(piece, event, false)) return;
  detail::count_pull_event(event, detail::progress_of(callback), layer_progress);
}
