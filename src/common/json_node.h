#ifndef VAZIVEDEREZIV_SRC_COMMON_JSON_NODE_H_
#define VAZIVEDEREZIV_SRC_COMMON_JSON_NODE_H_

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include <json/value.h>
#include <simdjson.h>

#include "common/json_text.h"

// One value of a parsed engine document, as the readers of typed records
// (the typed inspection, events, stats samples) see it: over the fast
// parser's document (FastNode) or over the JSON library's value (ValueNode).
// A reader written once as a template over the node reads both the same
// way, so a record built from the fast parser equals the one built from the
// reader's value of the same bytes (the fuzz target engine_json holds them
// to it). Both answer as the JSON library does: its kinds of number
// (isInt64, isUInt64 take an integral real in range), and for a key given
// twice the last one (members() hands out every member in the text's order,
// so a reader that assigns each member it meets ends with the last one).

namespace vazivedereziv {
namespace detail {

// Whether key is name; the length first, then the bytes of a name whose
// length is known here (names are compared for every member met).
template <std::size_t N>
inline bool is(std::string_view key, const char (&name)[N]) {
  return key.size() == N - 1 && std::memcmp(key.data(), name, N - 1) == 0;
}

class ValueNode {
 public:
  explicit ValueNode(const Json::Value& value) : value_(&value) {}

  bool is_object() const { return value_->isObject(); }
  bool is_array() const { return value_->isArray(); }
  bool is_string() const { return value_->isString(); }
  bool is_null() const { return value_->isNull(); }

  // The string, or empty for any other kind.
  std::string_view text() const {
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!value_->isString() || !value_->getString(&begin, &end)) return std::string_view();
    return std::string_view(begin, static_cast<std::size_t>(end - begin));
  }
  // The boolean, or otherwise for any other kind.
  bool flag(bool otherwise) const { return value_->isBool() ? value_->asBool() : otherwise; }
  // The number when it is an integer that fits, else 0.
  int64_t int64() const { return value_->isInt64() ? value_->asInt64() : 0; }
  uint64_t uint64() const { return value_->isUInt64() ? value_->asUInt64() : 0; }
  bool is_int64() const { return value_->isInt64(); }

  // The member key, or a null node.
  ValueNode member(std::string_view key) const {
    if (!value_->isObject()) return ValueNode(null_value());
    const Json::Value* found = value_->find(key.data(), key.data() + key.size());
    return ValueNode(found != nullptr ? *found : null_value());
  }
  bool has_member(std::string_view key) const {
    return value_->isObject() && value_->find(key.data(), key.data() + key.size()) != nullptr;
  }
  // Calls visit(key, value) for each member of an object.
  template <class Visit>
  void members(Visit&& visit) const {
    if (!value_->isObject()) return;
    for (auto member = value_->begin(); member != value_->end(); ++member) {
      const char* end = nullptr;
      const char* begin = member.memberName(&end);
      visit(std::string_view(begin, static_cast<std::size_t>(end - begin)), ValueNode(*member));
    }
  }
  // Calls visit(value) for each element of an array.
  template <class Visit>
  void items(Visit&& visit) const {
    if (!value_->isArray()) return;
    for (const Json::Value& item : *value_) visit(ValueNode(item));
  }
  // Elements of an array, else 0.
  std::size_t size() const { return value_->isArray() ? value_->size() : 0; }

 private:
  static const Json::Value& null_value() { return Json::Value::nullSingleton(); }

  const Json::Value* value_;
};

class FastNode {
 public:
  FastNode() = default;
  explicit FastNode(const simdjson::dom::element& element) : element_(element), present_(true) {}

  bool is_object() const { return present_ && element_.type() == simdjson::dom::element_type::OBJECT; }
  bool is_array() const { return present_ && element_.type() == simdjson::dom::element_type::ARRAY; }
  bool is_string() const { return present_ && element_.type() == simdjson::dom::element_type::STRING; }
  bool is_null() const { return !present_ || element_.type() == simdjson::dom::element_type::NULL_VALUE; }

  std::string_view text() const {
    return is_string() ? element_.get_string().value_unsafe() : std::string_view();
  }
  bool flag(bool otherwise) const {
    if (!present_ || element_.type() != simdjson::dom::element_type::BOOL) return otherwise;
    return element_.get_bool().value_unsafe();
  }
  bool is_int64() const {
    if (!present_) return false;
    switch (element_.type()) {
      case simdjson::dom::element_type::INT64:
        return true;
      case simdjson::dom::element_type::UINT64:
        return element_.get_uint64().value_unsafe() <= static_cast<uint64_t>(INT64_MAX);
      case simdjson::dom::element_type::DOUBLE: {
        const double real = element_.get_double().value_unsafe();
        return real >= static_cast<double>(INT64_MIN) && real < static_cast<double>(INT64_MAX) &&
               integral(real);
      }
      default:
        return false;
    }
  }
  int64_t int64() const {
    if (!is_int64()) return 0;
    switch (element_.type()) {
      case simdjson::dom::element_type::INT64:
        return element_.get_int64().value_unsafe();
      case simdjson::dom::element_type::UINT64:
        return static_cast<int64_t>(element_.get_uint64().value_unsafe());
      default:
        return static_cast<int64_t>(element_.get_double().value_unsafe());
    }
  }
  uint64_t uint64() const {
    if (!present_) return 0;
    switch (element_.type()) {
      case simdjson::dom::element_type::INT64: {
        const int64_t number = element_.get_int64().value_unsafe();
        return number >= 0 ? static_cast<uint64_t>(number) : 0;
      }
      case simdjson::dom::element_type::UINT64:
        return element_.get_uint64().value_unsafe();
      case simdjson::dom::element_type::DOUBLE: {
        // The JSON library's bound: 2^64 as a double.
        const double real = element_.get_double().value_unsafe();
        return real >= 0 && real < 18446744073709551616.0 && integral(real) ? static_cast<uint64_t>(real) : 0;
      }
      default:
        return 0;
    }
  }

  FastNode member(std::string_view key) const {
    FastNode found;
    members([&found, key](std::string_view name, const FastNode& value) {
      if (name == key) found = value;
    });
    return found;
  }
  bool has_member(std::string_view key) const {
    bool found = false;
    members([&found, key](std::string_view name, const FastNode&) { found = found || name == key; });
    return found;
  }
  template <class Visit>
  void members(Visit&& visit) const {
    simdjson::dom::object object;
    if (!is_object() || element_.get_object().get(object) != simdjson::SUCCESS) return;
    for (const simdjson::dom::key_value_pair member : object) {
      visit(member.key, FastNode(member.value));
    }
  }
  template <class Visit>
  void items(Visit&& visit) const {
    simdjson::dom::array array;
    if (!is_array() || element_.get_array().get(array) != simdjson::SUCCESS) return;
    for (const simdjson::dom::element item : array) visit(FastNode(item));
  }
  std::size_t size() const {
    simdjson::dom::array array;
    if (!is_array() || element_.get_array().get(array) != simdjson::SUCCESS) return 0;
    return array.size();
  }

 private:
  static bool integral(double real) {
    double whole = 0;
    return std::modf(real, &whole) == 0.0;
  }

  simdjson::dom::element element_;
  bool present_ = false;
};

// Reads text with the fast parser's document and read: true when the fast
// parser took the text and read returned true; false with parsed false when
// the fast parser refused it (only the JSON library's reader can then tell),
// or with parsed true when read refused the document. read must not start
// another engine operation (it would reuse the parser's document).
bool read_engine_json_fast(const std::string& text, const std::function<bool(const FastNode&)>& read,
                           bool& parsed);

// Reads text as one engine document: with the fast parser when it takes
// it, else with the JSON library's reader's value; read is a generic
// callable taking either node. False when neither parser takes the text or
// read returns false.
template <class Read>
bool read_engine_json(const std::string& text, Read&& read) {
  bool parsed = false;
  if (read_engine_json_fast(text, [&read](const FastNode& root) { return read(root); }, parsed)) {
    return true;
  }
  if (parsed) return false;
  Json::Value document;
  if (!parse_json(text, document, false)) return false;
  return read(ValueNode(document));
}

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_COMMON_JSON_NODE_H_
