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

}  // namespace detail
}  // namespace vazivedereziv
