#ifndef VAZIVEDEREZIV_SRC_COMMON_JSON_TEXT_H_
#define VAZIVEDEREZIV_SRC_COMMON_JSON_TEXT_H_

#include <cstddef>
#include <string>

#include <json/value.h>

// The largest engine reply that is read as a JSON document. The JSON
// library keeps a parsed document in up to about 80 times the memory of its
// text (deeply nested empty arrays; "[0,0,...]" about 50 times), so 24 MiB
// keeps the worst document near 2 GiB. Figures: docs/RELIABILITY.md.
#ifndef VAZ_MAX_JSON_BYTES
#define VAZ_MAX_JSON_BYTES (24u * 1024u * 1024u)
#endif

namespace vazivedereziv {
namespace detail {

// Engine replies longer than this are refused unparsed, whichever parser
// would read them.
constexpr std::size_t kMaxJsonReplyBytes = VAZ_MAX_JSON_BYTES;

// Parses text as one JSON document with the JSON library's reader. False
// (and out untouched or partly filled) when it does not parse, including
// documents nested too deeply, which the reader refuses by throwing.
bool parse_json(const std::string& text, Json::Value& out, bool collect_comments);

// The indented text of the JSON library's styled writer.
std::string styled_json(const Json::Value& value);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_COMMON_JSON_TEXT_H_
