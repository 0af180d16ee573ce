#ifndef VAZIVEDEREZIV_TESTS_SUPPORT_JSON_IDENTITY_H_
#define VAZIVEDEREZIV_TESTS_SUPPORT_JSON_IDENTITY_H_

#include <cstring>
#include <string>

#include <json/value.h>

namespace vaztest {

// Whether a and b are the same value in every respect a caller can see:
// kind (int, uint and real apart), the bits of a real (so 0.0 and -0.0
// differ), string bytes (embedded NULs included), and the members of an
// object in their order. Json::Value's own == is looser on reals.
inline bool same_json(const Json::Value& a, const Json::Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::nullValue: return true;
    case Json::intValue: return a.asLargestInt() == b.asLargestInt();
    case Json::uintValue: return a.asLargestUInt() == b.asLargestUInt();
    case Json::realValue: {
      const double x = a.asDouble(), y = b.asDouble();
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case Json::stringValue: {
      const char *a_begin = nullptr, *a_end = nullptr, *b_begin = nullptr, *b_end = nullptr;
      a.getString(&a_begin, &a_end);
      b.getString(&b_begin, &b_end);
      return std::string(a_begin, a_end) == std::string(b_begin, b_end);
    }
    case Json::booleanValue: return a.asBool() == b.asBool();
    case Json::arrayValue:
      if (a.size() != b.size()) return false;
      for (Json::ArrayIndex i = 0; i < a.size(); ++i) {
        if (!same_json(a[i], b[i])) return false;
      }
      return true;
    case Json::objectValue: {
      if (a.size() != b.size()) return false;
      Json::Value::const_iterator x = a.begin(), y = b.begin();
      for (; x != a.end(); ++x, ++y) {
        if (x.name() != y.name() || !same_json(*x, *y)) return false;
      }
      return true;
    }
  }
  return false;
}

// value with the members of its records (the value itself when an object,
// or each object of it when an array) limited to names (ending with a null
// pointer): what a parse that leaves the other members out should give.
inline Json::Value restricted(const Json::Value& value, const char* const* names) {
  const auto limit = [names](const Json::Value& record) {
    if (!record.isObject()) return record;
    Json::Value kept(Json::objectValue);
    for (const char* const* name = names; *name != nullptr; ++name) {
      if (record.isMember(*name)) kept[*name] = record[*name];
    }
    return kept;
  };
  if (!value.isArray()) return limit(value);
  Json::Value records(Json::arrayValue);
  for (const Json::Value& record : value) records.append(limit(record));
  return records;
}

}  // namespace vaztest

#endif  // VAZIVEDEREZIV_TESTS_SUPPORT_JSON_IDENTITY_H_
