/*
 * Wraps the JSON library's reader and writers, and looks up members so that a missing key gives
 * null or an empty string.
 */
#include "common/json_text.h"

#include <exception>

#include <json/reader.h>
#include <json/writer.h>

namespace vazivedereziv {
namespace detail {

bool parse_json(const std::string& text, Json::Value& out, bool collect_comments) {
  try {
    Json::Reader reader;
    return reader.parse(text.data(), text.data() + text.size(), out, collect_comments);
  } catch (const std::exception&) {
    return false;
  }
}

std::string styled_json(const Json::Value& value) {
  Json::StyledWriter writer;
  return writer.write(value);
}

std::string compact_json(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

const Json::Value& member(const Json::Value& value, const char* key) {
  // The library's lookup by key fails on an array or a string, hence the check; a found member's
  // reference lives no longer than value.
  return value.isObject() ? value[key] : Json::Value::nullSingleton();
}

std::string string_member(const Json::Value& value, const char* key) {
  const Json::Value& found = member(value, key);
  // asString would turn the number 5 into "5", so the kind is tested first.
  return found.isString() ? found.asString() : std::string();
}

}  // namespace detail
}  // namespace vazivedereziv
