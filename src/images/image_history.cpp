/*
 * Asks the engine for the layers of an image and turns the reply into records that can be written
 * out again as JSON under the engine's member names. The shape check is handed to call_json along
 * with the request, so the loop that builds the records can iterate tags and read them as strings
 * without testing them again. Numbers are tested where they are read, and an unsuitable one leaves
 * the record's field as constructed.
 */
#include "common/json_text.h"
#include "images/image_reference.h"
#include "transport/exchange.h"
#include "transport/unix_time.h"
#include "vazivedereziv/image.h"
#include "vazivedereziv/timestamps.h"

namespace detail = vazivedereziv::detail;

namespace {

// Seconds whose nanoseconds fit in 64 bits, with room to spare.
constexpr int64_t kSecondsLimit = 9000000000;

// Whether the reply is the engine's history: an array of objects whose
// members read below have their kinds.
bool is_history(const Json::Value& document) {
  if (!document.isArray()) return false;
  for (const Json::Value& layer : document) {
    if (!layer.isObject()) return false;
    const Json::Value& tags = layer["Tags"];
    // Null passes as well as an array: iterating a null value visits nothing, so such a layer
    // simply has no tags.
    if (!tags.isNull() && !tags.isArray()) return false;
    for (const Json::Value& tag : tags) {
      if (!tag.isString()) return false;
    }
  }
  return true;
}

}  // namespace

Json::Value Image::HistoryEntry::to_json() const {
  Json::Value entry(Json::objectValue);
  entry["Id"] = id;
  entry["Created"] = time_to_go(created);
  entry["CreatedBy"] = created_by;
  // Set before the loop so that a layer without tags gives an empty array rather than no member.
  entry["Tags"] = Json::Value(Json::arrayValue);
  for (const std::string& tag : tags) entry["Tags"].append(tag);
  entry["Size"] = Json::Value(static_cast<Json::UInt64>(size));
  entry["Comment"] = comment;
  return entry;
}

std::vector<Image::HistoryEntry> Image::history(const std::string& image,
                                                boost::optional<DockerError&> error) {
  HTTPRequest request;
  request.method = HTTPRequest::GET;
  request.path = "/images/" + detail::reference_path(image) + "/history";
  const Json::Value document = detail::call_json(request, {200}, error, nullptr, &is_history);
  std::vector<HistoryEntry> layers;
  // A null document has no elements, so the result is then an empty vector.
  for (const Json::Value& layer : document) {
    HistoryEntry entry;
    entry.id = detail::string_member(layer, "Id");
    // Unix seconds; a count beyond the nanosecond range stays
    // not-a-date-time.
    const Json::Value& created = layer["Created"];
    // The range is tested before the multiplication: 9000000000 seconds give 9.0e18 nanoseconds,
    // below the signed 64-bit maximum of about 9.22e18, so the product cannot overflow.
    if (created.isInt64() && created.asInt64() > -kSecondsLimit && created.asInt64() < kSecondsLimit) {
      entry.created = detail::time_from_unix_nanoseconds(created.asInt64() * 1000000000);
    }
    entry.created_by = detail::string_member(layer, "CreatedBy");
    for (const Json::Value& tag : layer["Tags"]) entry.tags.push_back(tag.asString());
    const Json::Value& size = layer["Size"];
    if (size.isUInt64()) entry.size = size.asUInt64();
    entry.comment = detail::string_member(layer, "Comment");
    layers.push_back(entry);
  }
  return layers;
}
