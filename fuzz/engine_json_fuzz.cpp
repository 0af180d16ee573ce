// Any bytes as the body of an engine reply: the fast parser and the JSON
// library's reader must give the same value (kind, bits, bytes and member
// order) or both refuse; and what the fast parser takes alone, the reader
// takes with the same value; the same for the values that keep only the
// members a record reads.

#include <cstddef>
#include <cstdint>
#include <string>

#include <json/value.h>

#include "check.h"
#include "common/engine_json.h"
#include "common/json_text.h"
#include "support/json_identity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vazivedereziv::detail;
  // Once as the transport holds a body (room to read past its end), once
  // as a string the parser must copy.
  std::string padded(reinterpret_cast<const char*>(data), size);
  padded.reserve(size + kEngineJsonPadding);
  std::string tight(padded);
  tight.shrink_to_fit();

  Json::Value expected;
  const bool reader_takes = parse_json(padded, expected, false);
  for (const std::string* text : {&padded, &tight}) {
    Json::Value parsed;
    VAZFUZZ_CHECK(parse_engine_json(*text, parsed) == reader_takes);
    if (reader_takes) VAZFUZZ_CHECK(vaztest::same_json(parsed, expected));
    Json::Value fast;
    if (parse_engine_json_fast(*text, fast)) {
      VAZFUZZ_CHECK(reader_takes);
      VAZFUZZ_CHECK(vaztest::same_json(fast, expected));
    }
  }
  // The records of the operations that read only some members: what they
  // keep is what the reader's value holds under those names.
  for (const RecordMembers* records : {&kContainerRecord, &kContainerListEntry, &kImageListEntry}) {
    Json::Value parsed;
    VAZFUZZ_CHECK(parse_engine_json(padded, parsed, records) == reader_takes);
    if (reader_takes) {
      VAZFUZZ_CHECK(vaztest::same_json(vaztest::restricted(parsed, records->names),
                                       vaztest::restricted(expected, records->names)));
    }
  }
  return 0;
}
