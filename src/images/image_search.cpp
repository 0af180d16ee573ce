/*
 * Asks the engine to search for images and turns its JSON reply into SearchResult values.
 * is_result_list is handed to the call as the check on the reply's shape, and member and flag then
 * even out the two spellings of each entry. Fields are read by type, so a missing or mistyped one
 * leaves a default or false instead of failing the search.
 */
#include "common/json_text.h"
#include "transport/exchange.h"
#include "transport/filters.h"
#include "vazivedereziv/image.h"

namespace detail = vazivedereziv::detail;

namespace {

// Whether the reply is the engine's search result: an array of objects.
bool is_result_list(const Json::Value& document) {
  if (!document.isArray()) return false;
  // An empty array passes, since a search may find nothing; one entry that is not an object
  // rejects the whole reply, because isMember throws on such a value.
  for (const Json::Value& result : document) {
    if (!result.isObject()) return false;
  }
  return true;
}

// Docker names the members in lower case ("star_count", "is_official":
// true); Podman 4.3 answers in its own API's form ("Stars", "Official":
// "[OK]").
const Json::Value& member(const Json::Value& object, const char* docker, const char* podman) {
  // For a key missing in both forms, JsonCpp's const operator[] returns a shared null and inserts
  // nothing, so callers need only test the type.
  return object.isMember(docker) ? object[docker] : object[podman];
}

bool flag(const Json::Value& value) {
  if (value.isBool()) return value.asBool();
  return value.isString() && value.asString() == "[OK]";
}

}  // namespace

Json::Value Image::SearchResult::to_json() const {
  Json::Value result(Json::objectValue);
  result["name"] = name;
  result["description"] = description;
  result["star_count"] = Json::Value(static_cast<Json::UInt64>(stars));
  result["is_official"] = official;
  result["is_automated"] = automated;
  return result;
}

std::vector<Image::SearchResult> Image::search(const std::string& term, const SearchOptions& options,
                                               boost::optional<DockerError&> error) {
  HTTPRequest request;
  request.method = HTTPRequest::GET;
  request.path = "/images/search";
  request.query["term"] = term;
  // A limit of 0 is not sent, which leaves the number of results to the engine.
  if (options.limit != 0) request.query["limit"] = std::to_string(options.limit);
  detail::put_filters(request, options.filters);
  const Json::Value document = detail::call_json(request, {200}, error, nullptr, &is_result_list);
  std::vector<SearchResult> results;
  for (const Json::Value& found : document) {
    SearchResult result;
    const Json::Value& name = member(found, "name", "Name");
    if (name.isString()) result.name = name.asString();
    const Json::Value& description = member(found, "description", "Description");
    if (description.isString()) result.description = description.asString();
    const Json::Value& stars = member(found, "star_count", "Stars");
    if (stars.isUInt64()) result.stars = stars.asUInt64();
    result.official = flag(member(found, "is_official", "Official"));
    result.automated = flag(member(found, "is_automated", "Automated"));
    results.push_back(result);
  }
  return results;
}
