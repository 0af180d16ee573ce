#ifndef VAZIVEDEREZIV_SRC_COMMON_JSON_MAPS_H_
#define VAZIVEDEREZIV_SRC_COMMON_JSON_MAPS_H_

#include <map>
#include <string>
#include <vector>

#include <json/value.h>

namespace vazivedereziv {
namespace detail {

typedef std::map<std::string, std::string> TextMap;

// The string members of an object ("Labels", "Options"); members of another
// kind and values that are not objects give nothing.
TextMap text_map(const Json::Value& value);
// A map as a JSON object of strings; an empty map gives an empty object.
Json::Value json_object(const TextMap& map);
// The strings of an array; elements of another kind and values that are not
// arrays give nothing.
std::vector<std::string> text_list(const Json::Value& value);
// A list as a JSON array of strings.
Json::Value json_array(const std::vector<std::string>& list);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_COMMON_JSON_MAPS_H_
