#include "common/json_list.h"

namespace vazivedereziv {
namespace detail {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(const std::string& text, std::size_t at) {
  while (at < text.size() && is_space(text[at])) ++at;
  return at;
}

// Where the value that starts at at ends: the first comma or closing
// bracket outside any string, array or object of its own, or npos when the
// text ends first. Only the structure is followed here; the parse of the
// value's text judges the rest.
std::size_t value_end(const std::string& text, std::size_t at) {
  std::size_t depth = 0;
  bool in_string = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (in_string) {
      if (c == '\\') {
        ++at;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        ++depth;
        break;
      case ']':
      case '}':
        if (depth == 0) return at;
        --depth;
        break;
      case ',':
        if (depth == 0) return at;
        break;
      default:
        break;
    }
  }
  return std::string::npos;
}

}  // namespace

bool parse_list_by_entry(const std::string& text, const RecordMembers& records, std::size_t max_entry_bytes,
                         Json::Value& out) {
  std::size_t at = skip_space(text, 0);
  if (at == text.size() || text[at] != '[') return false;
  at = skip_space(text, at + 1);
  Json::Value list(Json::arrayValue);
  if (at < text.size() && text[at] == ']') {
    at = skip_space(text, at + 1);
  } else {
    for (;;) {
      const std::size_t end = value_end(text, at);
      if (end == std::string::npos || end - at > max_entry_bytes) return false;
      std::string entry(text, at, end - at);
      Json::Value value;
      // An entry is a whole document of its own; as an element it is the
      // list's, whose members the records name.
      entry.insert(0, 1, '[');
      entry += ']';
      if (!parse_engine_json(entry, value, &records) || !value.isArray() || value.size() != 1) return false;
      list.append(Json::Value()).swap(value[0]);
      at = skip_space(text, end + 1);
      if (text[end] == ']') break;
    }
  }
  if (at != text.size()) return false;
  out.swap(list);
  return true;
}

}  // namespace detail
}  // namespace vazivedereziv
