#ifndef VAZIVEDEREZIV_SRC_SYSTEM_SYSTEM_JSON_H_
#define VAZIVEDEREZIV_SRC_SYSTEM_SYSTEM_JSON_H_

#include <cstdint>

#include <json/value.h>

namespace vazivedereziv {
namespace detail {

// The member key of value as a count or a size: 0 when it is missing, not
// a number, or negative (the engine writes -1 for a size it did not
// compute).
uint64_t count_member(const Json::Value& value, const char* key);

// Whether the member key of value is the JSON true.
bool flag_member(const Json::Value& value, const char* key);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_SYSTEM_SYSTEM_JSON_H_
