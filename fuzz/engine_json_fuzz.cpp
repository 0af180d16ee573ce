// Any bytes as the body of an engine reply: the fast parser and the JSON
// library's reader must give the same value (kind, bits, bytes and member
// order) or both refuse; and what the fast parser takes alone, the reader
// takes with the same value; the same for the values that keep only the
// members a record reads; and the typed records read straight from the
// fast parser's document (the typed inspection, an event, a stats sample)
// are those read from the reader's value of the same bytes.

#include <cstddef>
#include <cstdint>
#include <string>

#include <json/value.h>

#include "check.h"
#include "common/engine_json.h"
#include "common/json_text.h"
#include "containers/inspection_reader.h"
#include "containers/stats_reader.h"
#include "events/event_reader.h"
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
  // The typed records: each reads an object, and the inspection one that
  // names a container.
  const bool object = reader_takes && expected.isObject();
  ContainerInspection inspection;
  const ContainerInspection expected_inspection = ContainerInspection::from_json(expected);
  VAZFUZZ_CHECK(read_inspection_text(padded, inspection) ==
                (object && !expected_inspection.id.empty() && !expected_inspection.name.empty()));
  if (object) VAZFUZZ_CHECK(vaztest::same_json(inspection.to_json(), expected_inspection.to_json()));
  EngineEvent event;
  VAZFUZZ_CHECK(read_event_line(padded, event) == object);
  if (object) VAZFUZZ_CHECK(vaztest::same_json(event.to_json(), EngineEvent::from_json(expected).to_json()));
  ContainerStats stats;
  VAZFUZZ_CHECK(read_stats_text(padded, stats) == object);
  if (object) VAZFUZZ_CHECK(vaztest::same_json(stats.to_json(), ContainerStats::from_json(expected).to_json()));
  return 0;
}
