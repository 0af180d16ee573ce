#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/exception.hpp>

#include "common/log.h"
#include "containers/container_command.h"
#include "containers/container_list.h"
#include "transport/exchange.h"
#include "vazivedereziv/container.h"

namespace vazivedereziv {
namespace detail {

boost::optional<std::string> listed_name(const Json::Value& names) {
  boost::optional<std::string> own;
  if (!names.isArray()) return own;
  for (const Json::Value& entry : names) {
    if (!entry.isString()) continue;
    const std::string name = entry.asString();
    if (name.size() < 2 || name[0] != '/' || name.find('/', 1) != std::string::npos) continue;
    if (own) return boost::none;
    own = name.substr(1);
  }
  return own;
}

}  // namespace detail
}  // namespace vazivedereziv

namespace detail = vazivedereziv::detail;

namespace {

// The inspection document; with records, only what those members hold.
Json::Value inspection(const std::string& name, boost::optional<DockerError&> error,
                       const detail::RecordMembers* records) {
  if (!Container::check_name(name, error)) return Json::Value();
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
  // record, and a record that says so: an unreadable inspection is no
  // success.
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
  detail::fail(error, detail::kLibraryFailure, detail::kUnreadableInspection);
  return boost::shared_ptr<Container>();
}

namespace {

// One container of a list reply: its id, and its name when the entry gives
// exactly one.
struct ListedContainer {
  std::string id;
  boost::optional<std::string> name;
};

// The containers of a list reply: an array of objects, each with a string
// "Id". False for any other shape, which the engine does not send.
bool read_entries(const Json::Value& document, std::vector<ListedContainer>& containers) {
  if (!document.isArray()) return false;
  for (const Json::Value& entry : document) {
    if (!entry.isObject() || !entry["Id"].isString()) return false;
    containers.push_back({entry["Id"].asString(), detail::listed_name(entry["Names"])});
  }
  return true;
}

// The name of a listed container whose entry gave none, from its
// inspection. A container removed since the list (404) has none and
// nothing failed; any other failure fills the record.
bool name_of(const std::string& id, boost::optional<std::string>& name,
             boost::optional<DockerError&> error) {
  // A record of our own: a container gone since the list is no failure.
  DockerError inspecting;
  // Only the name is read: the rest of the document is never built.
  const Json::Value document = inspection(id, inspecting, &detail::kContainerRecord);
  if (document.isNull()) {
    if (inspecting.code == 404) return true;
    detail::fail(error, inspecting.code, inspecting.message);
    return false;
  }
  const std::string engine_name = document.isObject() && document["Name"].isString()
                                      ? document["Name"].asString()
                                      : std::string();
  // The engine writes the name with a leading "/".
  if (engine_name.size() < 2 || engine_name[0] != '/') {
    detail::fail(error, detail::kLibraryFailure, "container " + id + ": its inspection names no container");
    return false;
  }
  name = engine_name.substr(1);
  return true;
}

}  // namespace

std::vector<std::string> Container::list(boost::optional<DockerError&> error, bool ids_only) {
  HTTPRequest request;
  request.method = HTTPRequest::GET;
  request.path = "/containers/json";
  request.query["all"] = "1";
  std::vector<ListedContainer> containers;
  const Json::Value document = detail::call_json(
      request, {200}, error, &detail::kContainerListEntry,
      [&containers](const Json::Value& parsed) { return read_entries(parsed, containers); });
  if (document.isNull()) return std::vector<std::string>();
  std::vector<std::string> result;
  result.reserve(containers.size());
  for (ListedContainer& container : containers) {
    if (ids_only) {
      result.push_back(std::move(container.id));
      continue;
    }
    // The list reply names nearly every container: an inspection only for
    // one it does not.
    if (!container.name && !name_of(container.id, container.name, error)) return std::vector<std::string>();
    if (container.name) result.push_back(std::move(*container.name));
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
