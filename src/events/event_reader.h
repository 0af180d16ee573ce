#ifndef VAZIVEDEREZIV_SRC_EVENTS_EVENT_READER_H_
#define VAZIVEDEREZIV_SRC_EVENTS_EVENT_READER_H_

#include <string>

#include "vazivedereziv/engine_event.h"

namespace vazivedereziv {
namespace detail {

// Reads one line of the event stream straight from the fast parser's
// document (the JSON library's reader where the fast parser refuses it):
// event as EngineEvent::from_json reads the reader's value of the line.
// False for a line that is no JSON object.
bool read_event_line(const std::string& line, EngineEvent& event);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_EVENTS_EVENT_READER_H_
