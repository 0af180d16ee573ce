#ifndef VAZIVEDEREZIV_SRC_COMMON_ENGINE_JSON_H_
#define VAZIVEDEREZIV_SRC_COMMON_ENGINE_JSON_H_

#include <cstddef>
#include <string>

#include <json/value.h>

// The JSON documents of the engine's replies, parsed by a fast parser
// (simdjson) into the same Json::Value that the JSON library's reader gives:
// the same kinds of number (int, uint, real), strings, members and the same
// answer to a key given twice (the last one wins). Whatever the fast parser
// refuses goes to the reader, so every document the reader accepts parses.
// Profile files are the user's and keep the reader (json_text.h).

namespace vazivedereziv {
namespace detail {

// Bytes that must be readable after a document for the fast parser to read
// it in place; text whose capacity holds them is not copied.
extern const std::size_t kEngineJsonPadding;

// The members an operation reads from the records of a document: the
// document itself when it is an object, or each object of a document array.
// With it the fast path leaves the other members of a record out of the
// value (they cost most of building it); what it keeps is whole.
struct RecordMembers {
  // Ends with a null pointer.
  const char* const* names;

  bool keeps(const char* name, std::size_t length) const;
};

// What Container(const Json::Value&) reads of an inspection, what
// Container::list and Image::list read of each entry of their listings.
extern const RecordMembers kContainerRecord;
extern const RecordMembers kContainerListEntry;
extern const RecordMembers kImageListEntry;

// Parses text as the reader would: true with out set to the document, or
// false (out left null) when the reader refuses it too. With records, the
// value may lack the members of its records that records does not name
// (the reader's value, when the fast parser refused the text, has them).
bool parse_engine_json(const std::string& text, Json::Value& out,
                       const RecordMembers* records = nullptr);

// The fast parser alone: true with out set when it takes the document,
// false when it refuses it (then only the reader can tell). For the tests
// that hold both paths to the same result.
bool parse_engine_json_fast(const std::string& text, Json::Value& out,
                            const RecordMembers* records = nullptr);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_COMMON_ENGINE_JSON_H_
