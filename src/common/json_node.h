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
// length is known here (names are compared for every member met): a name
// of 8 to 16 bytes as its first and its last eight.
template <std::size_t N>
inline bool is(std::string_view key, const char (&name)[N]) {
  constexpr std::size_t length = N - 1;
  if (key.size() != length) return false;
  if constexpr (length >= 8 && length <= 16) {
    uint64_t key_head = 0, key_tail = 0, name_head = 0, name_tail = 0;
    std::memcpy(&key_head, key.data(), 8);
    std::memcpy(&key_tail, key.data() + length - 8, 8);
    std::memcpy(&name_head, name, 8);
    std::memcpy(&name_tail, name + length - 8, 8);
    return key_head == name_head && key_tail == name_tail;
  } else {
    return std::memcmp(key.data(), name, length) == 0;
  }
}

class ValueNode {
 public:
  // A null node.
  ValueNode() : value_(&null_value()) {}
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

// The tape words a value of each kind (its tape letter) takes; 0 for an
// array or object, whose word tells where it ends.
struct TapeSteps {
  unsigned char of[256];
  constexpr TapeSteps() : of() {
    using Type = simdjson::internal::tape_type;
    for (unsigned char& step : of) step = 1;
    of[static_cast<unsigned char>(Type::START_OBJECT)] = 0;
    of[static_cast<unsigned char>(Type::START_ARRAY)] = 0;
    of[static_cast<unsigned char>(Type::INT64)] = 2;
    of[static_cast<unsigned char>(Type::UINT64)] = 2;
    of[static_cast<unsigned char>(Type::DOUBLE)] = 2;
  }
};
inline constexpr TapeSteps kTapeSteps{};

// A value of the fast parser's document, read straight from the
// document's tape (the layout simdjson's DOM keeps a parsed document in, and
// which its own element and object types read): one 64-bit word per value,
// its kind in the top byte; an array or object word holds the index just
// past its closing word and its element count, a string word the offset of
// its length and bytes in the document's string buffer, and a number takes
// a second word for its value. A member is its key's string word followed
// by the value. Reading the words here, without an element object per step,
// is most of what a record reader saves over simdjson's iterators.
class FastNode {
 public:
  // A node of no value (a member not found): it reads as null.
  FastNode() : tape_(kNullTape), strings_(nullptr), index_(0) {}
  // The root value of document, just parsed.
  explicit FastNode(const simdjson::dom::document& document)
      : tape_(document.tape.get()), strings_(document.string_buf.get()), index_(1) {}

  bool is_object() const { return kind() == kObject; }
  bool is_array() const { return kind() == kArray; }
  bool is_string() const { return kind() == kString; }
  bool is_null() const { return kind() == kNull; }

  std::string_view text() const { return is_string() ? string_at(index_) : std::string_view(); }
  bool flag(bool otherwise) const {
    const unsigned char found = kind();
    if (found == kTrue) return true;
    if (found == kFalse) return false;
    return otherwise;
  }
  bool is_int64() const {
    switch (kind()) {
      case kInt64:
        return true;
      case kUint64:
        return second_word<uint64_t>() <= static_cast<uint64_t>(INT64_MAX);
      case kDouble: {
        const double real = second_word<double>();
        return real >= static_cast<double>(INT64_MIN) && real < static_cast<double>(INT64_MAX) &&
               integral(real);
      }
      default:
        return false;
    }
  }
  int64_t int64() const {
    if (!is_int64()) return 0;
    switch (kind()) {
      case kInt64:
        return second_word<int64_t>();
      case kUint64:
        return static_cast<int64_t>(second_word<uint64_t>());
      default:
        return static_cast<int64_t>(second_word<double>());
    }
  }
  uint64_t uint64() const {
    switch (kind()) {
      case kInt64: {
        const int64_t number = second_word<int64_t>();
        return number >= 0 ? static_cast<uint64_t>(number) : 0;
      }
      case kUint64:
        return second_word<uint64_t>();
      case kDouble: {
        // The JSON library's bound: 2^64 as a double.
        const double real = second_word<double>();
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
    if (!is_object()) return;
    const std::size_t end = closing();
    for (std::size_t key = index_ + 1; key < end;) {
      const std::size_t value = key + 1;
      visit(string_at(key), FastNode(tape_, strings_, value));
      key = after(value);
    }
  }
  template <class Visit>
  void items(Visit&& visit) const {
    if (!is_array()) return;
    const std::size_t end = closing();
    for (std::size_t item = index_ + 1; item < end; item = after(item)) {
      visit(FastNode(tape_, strings_, item));
    }
  }
  // Elements of an array (as simdjson counts them: at most 0xFFFFFF), else 0.
  std::size_t size() const {
    if (!is_array()) return 0;
    return static_cast<std::size_t>((tape_[index_] >> 32) & simdjson::internal::JSON_COUNT_MASK);
  }

 private:
  using TapeType = simdjson::internal::tape_type;
  static constexpr unsigned char kObject = static_cast<unsigned char>(TapeType::START_OBJECT);
  static constexpr unsigned char kArray = static_cast<unsigned char>(TapeType::START_ARRAY);
  static constexpr unsigned char kString = static_cast<unsigned char>(TapeType::STRING);
  static constexpr unsigned char kInt64 = static_cast<unsigned char>(TapeType::INT64);
  static constexpr unsigned char kUint64 = static_cast<unsigned char>(TapeType::UINT64);
  static constexpr unsigned char kDouble = static_cast<unsigned char>(TapeType::DOUBLE);
  static constexpr unsigned char kTrue = static_cast<unsigned char>(TapeType::TRUE_VALUE);
  static constexpr unsigned char kFalse = static_cast<unsigned char>(TapeType::FALSE_VALUE);
  static constexpr unsigned char kNull = static_cast<unsigned char>(TapeType::NULL_VALUE);
  // The tape's layout is simdjson's; a new major version is checked anew.
  static_assert(simdjson::SIMDJSON_VERSION_MAJOR == 3, "the DOM tape read here is simdjson 3's");

  FastNode(const uint64_t* tape, const uint8_t* strings, std::size_t index)
      : tape_(tape), strings_(strings), index_(index) {}

  // The kind of the value: its tape letter.
  unsigned char kind() const { return static_cast<unsigned char>(tape_[index_] >> 56); }
  // The index of an array's or object's closing word.
  std::size_t closing() const { return static_cast<uint32_t>(tape_[index_]) - 1; }
  // The index of the word after the value at index.
  std::size_t after(std::size_t index) const {
    const uint64_t word = tape_[index];
    const unsigned char step = kTapeSteps.of[word >> 56];
    return step != 0 ? index + step : static_cast<uint32_t>(word);
  }

  std::string_view string_at(std::size_t index) const {
    const uint8_t* at = strings_ + (tape_[index] & simdjson::internal::JSON_VALUE_MASK);
    uint32_t length = 0;
    std::memcpy(&length, at, sizeof length);
    return std::string_view(reinterpret_cast<const char*>(at + sizeof length), length);
  }
  template <class T>
  T second_word() const {
    T value;
    std::memcpy(&value, &tape_[index_ + 1], sizeof value);
    return value;
  }
  static bool integral(double real) {
    double whole = 0;
    return std::modf(real, &whole) == 0.0;
  }

  // The tape of a node of no value: one null word.
  static constexpr uint64_t kNullTape[1] = {static_cast<uint64_t>(simdjson::internal::tape_type::NULL_VALUE) << 56};

  const uint64_t* tape_;
  const uint8_t* strings_;
  std::size_t index_;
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
