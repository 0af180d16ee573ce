#include "transport/filters.h"

#include <json/value.h>

#include "common/json_text.h"

namespace vazivedereziv {
namespace detail {

void put_filters(HTTPRequest& request, const EngineFilters& filters) {
  if (filters.empty()) return;
  // The engine also reads the older map form ({"label":{"app=web":true}});
  // arrays are what every version since 1.22 documents, Podman included.
  Json::Value document(Json::objectValue);
  for (const EngineFilters::value_type& filter : filters) {
    Json::Value& values = document[filter.first] = Json::Value(Json::arrayValue);
    for (const std::string& value : filter.second) values.append(value);
  }
  request.query["filters"] = compact_json(document);
}

}  // namespace detail
}  // namespace vazivedereziv
