#ifndef VAZIVEDEREZIV_SRC_COMMON_JSON_LIST_H_
#define VAZIVEDEREZIV_SRC_COMMON_JSON_LIST_H_

#include <cstddef>
#include <string>

#include <json/value.h>

#include "common/engine_json.h"

namespace vazivedereziv {
namespace detail {

// Reads text, a JSON array, one entry at a time: each entry is parsed on
// its own (parse_engine_json with records), so that only the members the
// records name are built and the memory of a parse is that of one entry,
// however long the list. For listings longer than the JSON limit, which a
// parse of the whole text would turn into many times their size.
// True with out set to the array of the entries as records keep them;
// false when text is not one array of valid JSON values, or an entry is
// longer than max_entry_bytes.
bool parse_list_by_entry(const std::string& text, const RecordMembers& records, std::size_t max_entry_bytes,
                         Json::Value& out);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_COMMON_JSON_LIST_H_
