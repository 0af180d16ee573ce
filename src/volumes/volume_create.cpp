/*
 * Creates a volume through the engine and builds the returned object from the engine's reply, not
 * from the options, so it shows what the engine reports.
 */
#include "common/json_maps.h"
#include "common/json_text.h"
#include "transport/exchange.h"
#include "vazivedereziv/volume.h"

namespace detail = vazivedereziv::detail;

boost::shared_ptr<Volume> Volume::create(const CreateOptions& options, boost::optional<DockerError&> error) {
  Json::Value body(Json::objectValue);
  // Empty options are left out of the body instead of being sent as empty values; with none set
  // the body is "{}".
  if (!options.name.empty()) body["Name"] = options.name;
  if (!options.driver.empty()) body["Driver"] = options.driver;
  if (!options.driver_options.empty()) body["DriverOpts"] = detail::json_object(options.driver_options);
  if (!options.labels.empty()) body["Labels"] = detail::json_object(options.labels);

  HTTPRequest request;
  request.method = HTTPRequest::POST;
  request.path = "/volumes/create";
  request.headers["Content-Type"] = "application/json";
  request.body = detail::compact_json(body);
  // isObject must come first, since looking up a key in an array or a string makes jsoncpp fail.
  const Json::Value reply = detail::call_json(request, {200, 201}, error, nullptr, [](const Json::Value& document) {
    return document.isObject() && document["Name"].isString() && !document["Name"].asString().empty();
  });
  if (reply.isNull()) return boost::shared_ptr<Volume>();
  return boost::shared_ptr<Volume>(new Volume(reply));
}
