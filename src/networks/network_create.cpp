/*
 * Creates a network from the caller's options and returns the id the engine gives it, or an empty
 * string on failure. Texts, maps and lists left empty are omitted from the body, while the
 * booleans are always sent.
 */
#include "common/json_maps.h"
#include "common/json_text.h"
#include "transport/exchange.h"
#include "vazivedereziv/network.h"

namespace detail = vazivedereziv::detail;

std::string Network::create(const CreateOptions& options, boost::optional<DockerError&> error) {
  Json::Value body(Json::objectValue);
  body["Name"] = options.name;
  // Without it an engine of API 1.41 makes a second network of a name in
  // use, and every later use of the name is ambiguous.
  body["CheckDuplicate"] = true;
  if (!options.driver.empty()) body["Driver"] = options.driver;
  body["Internal"] = options.internal;
  body["Attachable"] = options.attachable;
  if (!options.labels.empty()) body["Labels"] = detail::json_object(options.labels);
  if (!options.options.empty()) body["Options"] = detail::json_object(options.options);
  if (!options.subnets.empty()) {
    // Indexing creates "IPAM" as a side effect, so this stays inside the test for subnets: without
    // any, the body has no "IPAM" key at all.
    Json::Value& config = body["IPAM"]["Config"] = Json::Value(Json::arrayValue);
    for (const Subnet& subnet : options.subnets) {
      Json::Value range(Json::objectValue);
      range["Subnet"] = subnet.subnet;
      if (!subnet.gateway.empty()) range["Gateway"] = subnet.gateway;
      config.append(range);
    }
  }

  HTTPRequest request;
  request.method = HTTPRequest::POST;
  request.path = "/networks/create";
  request.headers["Content-Type"] = "application/json";
  request.body = detail::compact_json(body);
  // isObject comes first because jsoncpp does not allow a key lookup on an array or a text.
  // Demanding a non-empty "Id" keeps the empty result free to mean failure.
  const Json::Value reply = detail::call_json(request, {200, 201}, error, nullptr, [](const Json::Value& document) {
    return document.isObject() && document["Id"].isString() && !document["Id"].asString().empty();
  });
  return reply.isNull() ? std::string() : reply["Id"].asString();
}
