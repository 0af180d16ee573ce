#ifndef VAZIVEDEREZIV_SRC_COMMON_JSON_TEXT_H_
#define VAZIVEDEREZIV_SRC_COMMON_JSON_TEXT_H_

#include <cstddef>
#include <string>

#include <json/value.h>

#include "common/config.h"

namespace vazivedereziv {
namespace detail {

// Parses text as one JSON document with the JSON library's reader. False
// (and out untouched or partly filled) when it does not parse, including
// documents nested too deeply, which the reader refuses by throwing.
bool parse_json(const std::string& text, Json::Value& out, bool collect_comments);

// The indented text of the JSON library's styled writer.
std::string styled_json(const Json::Value& value);

// The text on one line, without spaces, as the engine's parameters and
// headers take JSON.
std::string compact_json(const Json::Value& value);

// The member key of value when value is an object, else null.
const Json::Value& member(const Json::Value& value, const char* key);

// The member key of value when value is an object and that member is a
// string, else the empty string.
std::string string_member(const Json::Value& value, const char* key);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_COMMON_JSON_TEXT_H_
