/*
 * Shows an image's layers, read from the library in one call and written in the order it gives
 * them, as a JSON array or as a table.
 */
#include <string>
#include <vector>

#include <vazivedereziv/vazivedereziv.h>

#include "vazctl.h"

namespace vazctl {

namespace {

// A layer's id as the docker command shows it: 12 digits, or the engine's
// "<missing>".
std::string layer_id(const std::string& id) { return id.find('<') == 0 ? id : short_id(id); }

}  // namespace

int run_history(const Arguments& arguments) {
  const std::string& image = arguments.operands[0];
  Outcome reading;
  const std::vector<Image::HistoryEntry> layers = Image::history(image, reading.record);
  // Checked before any output, so that a failed reading does not show as an image without layers.
  if (reading.failed()) return report(image, reading.record);

  if (arguments.has("--json")) {
    Json::Value objects(Json::arrayValue);
    for (const Image::HistoryEntry& layer : layers) {
      Json::Value object(Json::objectValue);
      // JSON carries the whole id and the size in bytes; the table below shortens both.
      object["id"] = layer.id;
      object["created"] = json_time(layer.created);
      object["created_by"] = layer.created_by;
      // Names the 64-bit type, so that the choice of Json::Value constructor does not depend on
      // the field's own type.
      object["size"] = Json::Value::UInt64(layer.size);
      object["comment"] = layer.comment;
      object["tags"] = Json::Value(Json::arrayValue);
      for (const std::string& tag : layer.tags) object["tags"].append(tag);
      objects.append(object);
    }
    print_json(objects);
    return kOk;
  }
  std::vector<std::vector<std::string>> rows;
  for (const Image::HistoryEntry& layer : layers) {
    rows.push_back({layer_id(layer.id), human_time(layer.created), layer.created_by, human_bytes(layer.size),
                    layer.comment});
  }
  print_table({"IMAGE", "CREATED", "CREATED BY", "SIZE", "COMMENT"}, rows);
  return kOk;
}

}  // namespace vazctl
