#ifndef VAZIVEDEREZIV_SRC_COMMON_JSON_TEXT_H_
#define VAZIVEDEREZIV_SRC_COMMON_JSON_TEXT_H_

#include <cstddef>
#include <string>

#include <json/value.h>

namespace vazivedereziv {
namespace detail {

// Parses text as one JSON document with the JSON library's reader. False
// (and out untouched or partly filled) when it does not parse, including
// documents nested too deeply, which the reader refuses by throwing.
bool parse_json(const std::string& text, Json::Value& out, bool collect_comments);

// The indented text of the JSON library's styled writer.
std::string styled_json(const Json::Value& value);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_COMMON_JSON_TEXT_H_
