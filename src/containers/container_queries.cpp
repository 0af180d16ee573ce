#include <algorithm>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/exception.hpp>

#include "common/log.h"
#include "transport/exchange.h"
#include "vazivedereziv/container.h"

namespace detail = vazivedereziv::detail;

namespace {

// The inspection document; with records, only what those members hold.
Json::Value inspection(const std::string& name, boost::optional<DockerError&> error,
                       const detail::RecordMembers* records) {
  HTTPRequest request;
  request.method = HTTPRequest::GET;
  request.path = "/containers/" + detail::path_segment(name) + "/json";
  return detail::call_json(request, {200, 201}, error, records);
}

}  // namespace

Json::Value Container::inspect(const std::string& name, boost::optional<DockerError&> error) {
  return inspection(name, error, nullptr);
}

boost::shared_ptr<Container> Container::load(const std::string& name,
                                             boost::optional<DockerError&> error) {
  // The record's constructor throws for a document without a name and lets
  // the JSON library's exceptions through; callers of load get an empty
  // record and the error record stays as the inspection left it.
  try {
    // The record reads a few members; the rest of the document is never
    // built.
    const Json::Value document = inspection(name, error, &detail::kContainerRecord);
    if (document.isNull()) return boost::shared_ptr<Container>();
    return boost::shared_ptr<Container>(new Container(document));
  } catch (const boost::exception& failure) {
    VAZ_LOG("exception: %s", boost::diagnostic_information(failure).c_str());
  } catch (...) {
    VAZ_LOG("exception: unknown exception");
  }
  return boost::shared_ptr<Container>();
}

std::vector<std::string> Container::list(boost::optional<DockerError&> error, bool ids_only) {
  HTTPRequest request;
  request.method = HTTPRequest::GET;
  request.path = "/containers/json";
  request.query["all"] = "1";
  const Json::Value document = detail::call_json(request, {200}, error, &detail::kContainerListEntry);

  std::vector<std::string> result;
  for (const Json::Value& entry : document) result.push_back(entry["Id"].asString());
  // The names of the list reply carry every link alias as well; the
  // inspection gives the one name.
  if (!ids_only) {
    for (std::string& entry : result) entry = id2name(entry);
  }
  std::sort(result.begin(), result.end());
  return result;
}

std::string Container::id2name(const std::string& id) {
  const boost::shared_ptr<Container> container = load(id);
  return container ? container->name : std::string();
}

std::string Container::name2id(const std::string& name) {
  const boost::shared_ptr<Container> container = load(name);
  return container ? container->id : std::string();
}
