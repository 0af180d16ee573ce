#include "vazivedereziv/image.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/exception.hpp>

#include "common/log.h"
#include "images/image_reference.h"
#include "transport/exchange.h"

namespace detail = vazivedereziv::detail;

Json::Value Image::inspect(const Name& name, boost::optional<DockerError&> error) {
  return inspect(static_cast<std::string>(name), error);
}

Json::Value Image::inspect(const std::string& image, boost::optional<DockerError&> error) {
  HTTPRequest request;
  request.method = HTTPRequest::GET;
  request.path = "/images/" + detail::reference_path(image) + "/json";
  return detail::call_json(request, {200}, error);
}

boost::shared_ptr<Image> Image::load(const Name& name, boost::optional<DockerError&> error) {
  return load(static_cast<std::string>(name), error);
}

boost::shared_ptr<Image> Image::load(const std::string& image, boost::optional<DockerError&> error) {
  // The record's constructor lets the JSON library's exceptions through for
  // members of a kind it cannot convert; callers of load get an empty
  // record, and a record that says so: an unreadable inspection is no
  // success.
  try {
    const Json::Value document = inspect(image, error);
    if (document.isNull()) return boost::shared_ptr<Image>();
    return boost::shared_ptr<Image>(new Image(document));
  } catch (const boost::exception& failure) {
    VAZ_LOG("exception: %s", boost::diagnostic_information(failure).c_str());
  } catch (...) {
    VAZ_LOG("exception: unknown exception");
  }
  detail::fail(error, detail::kLibraryFailure, "the engine's inspection is not an image record");
  return boost::shared_ptr<Image>();
}
