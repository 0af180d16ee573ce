/*
 * Converts between JSON values and standard containers of strings; reading drops whatever is not a
 * string, so only the container-to-JSON direction keeps every entry.
 */
#include "common/json_maps.h"

namespace vazivedereziv {
namespace detail {

TextMap text_map(const Json::Value& value) {
  TextMap map;
  if (!value.isObject()) return map;
  for (Json::Value::const_iterator member = value.begin(); member != value.end(); ++member) {
    if (member->isString()) map[member.name()] = member->asString();
  }
  return map;
}

Json::Value json_object(const TextMap& map) {
  Json::Value object(Json::objectValue);
  for (const TextMap::value_type& entry : map) object[entry.first] = entry.second;
  return object;
}

std::vector<std::string> text_list(const Json::Value& value) {
  std::vector<std::string> list;
  if (!value.isArray()) return list;
  for (const Json::Value& element : value) {
    // Skipped elements leave no gap, so later ones move up: ["a", 1, "b"] gives two strings, with
    // b at index 1.
    if (element.isString()) list.push_back(element.asString());
  }
  return list;
}

Json::Value json_array(const std::vector<std::string>& list) {
  // The explicit kind makes an empty list [] rather than null.
  Json::Value array(Json::arrayValue);
  for (const std::string& text : list) array.append(text);
  return array;
}

}  // namespace detail
}  // namespace vazivedereziv
