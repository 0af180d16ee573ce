#include "vazivedereziv/image.h"

#include <cstddef>

#include "common/json_text.h"
#include "images/image_reference.h"
#include "images/pull_stream.h"
#include "images/registry_auth.h"
#include "transport/exchange.h"
#include "transport/stream.h"

namespace detail = vazivedereziv::detail;

namespace {

const char kReplyCut[] = "connection to the engine lost during the push";
const char kDigestWord[] = ": digest: ";
const char kHalted[] = "push stopped by its stop handle";

// Sends a push with the header already set and follows its progress, as a
// pull does; the report, or empty with the record filled.
boost::optional<Image::PushReport> run_push(const HTTPRequest& request, const Image::Progress& callback,
                                            boost::optional<DockerError&> error,
                                            boost::optional<const StopHandle&> stop) {
  Image::PushReport report;
  // The engine's last events tell the digest the registry took the image
  // by: "v1: digest: sha256:... size: 528" (Docker and Podman), then
  // {"aux":{"Tag":"v1","Digest":"sha256:...","Size":528}} (Docker).
  detail::PullStream stream(callback, detail::kPushWords, [&report](const Json::Value& event) {
    const Json::Value& aux = event["aux"];
    if (aux.isObject() && aux["Digest"].isString()) {
      report.digest = aux["Digest"].asString();
      return;
    }
    const std::string status = detail::string_member(event, "status");
    const std::string::size_type at = status.find(kDigestWord);
    if (at == std::string::npos) return;
    const std::string::size_type start = at + sizeof kDigestWord - 1;
    report.digest = status.substr(start, status.find(' ', start) - start);
  });
  detail::StreamOptions options;
  options.cut = kReplyCut;
  options.stop = stop.get_ptr();
  if (!detail::run_progress_stream(request, stream, options, kHalted, error)) return boost::none;
  report.bytes = stream.total();
  return report;
}

HTTPRequest push_request(const Image::Name& name) {
  HTTPRequest request;
  request.method = HTTPRequest::POST;
  request.path = "/images/" + detail::reference_path(name.repository) + "/push";
  request.query["tag"] = name.tag.empty() ? std::string(Image::kDefaultTag) : name.tag;
  return request;
}

}  // namespace

boost::optional<Image::PushReport> Image::push(const Name& name, const Progress& callback,
                                               boost::optional<DockerError&> error,
                                               boost::optional<const StopHandle&> stop) {
  HTTPRequest request = push_request(name);
  // The engine asks for the header on every push; an empty login ("{}")
  // is what the docker command sends for a registry without one.
  request.headers["X-Registry-Auth"] = detail::base64url("{}");
  return run_push(request, callback, error, stop);
}

boost::optional<Image::PushReport> Image::push(const Name& name, const Credentials& credentials,
                                               const Progress& callback,
                                               boost::optional<DockerError&> error,
                                               boost::optional<const StopHandle&> stop) {
  HTTPRequest request = push_request(name);
  boost::optional<PushReport> report;
  detail::send_with_login(
      request, credentials, name.repository,
      [&callback, &report, &stop](const HTTPRequest& sent, DockerError& record) {
        report = run_push(sent, callback, record, stop);
        return static_cast<bool>(report);
      },
      error);
  return report;
}
