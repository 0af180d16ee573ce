/*
 * Prints engine events, one line each, until the watch ends or the user interrupts it. The time
 * bounds and filters are parsed first, so a malformed option ends in a usage error before the
 * watch starts; after that, the callback formats each event and writes it to standard output.
 */
#include <iostream>
#include <string>

#include "watch.h"

namespace vazctl {

namespace {

std::string event_line(const EngineEvent& event, bool json) {
  if (json) return json_line(event.to_json()) + "\n";
  // An event without a "name" attribute is shown by its id.
  const auto name = event.attributes.find("name");
  return time_to_go(event.time) + " " + event.type + " " + event.action + " " +
         (name != event.attributes.end() ? name->second : event.id) + "\n";
}

}  // namespace

int run_events(const Arguments& arguments) {
  boost::posix_time::ptime since;
  boost::posix_time::ptime until;
  for (const char* option : {"--since", "--until"}) {
    if (!arguments.given(option)) continue;
    // The character after the two dashes tells the options apart: 's' fills since, 'u' fills
    // until. A bound not given stays not_a_date_time.
    if (!parse_time(arguments.value(option), option[2] == 's' ? since : until)) {
      return usage_error("events", std::string(option) + ": not a time: " + arguments.value(option));
    }
  }
  EngineEvent::Filters filters;
  for (const std::string& filter : arguments.all("--filter")) {
    const std::string::size_type equals = filter.find('=');
    if (equals == std::string::npos || equals == 0) {
      return usage_error("events", "a filter is KEY=VALUE: " + filter);
    }
    filters[filter.substr(0, equals)].push_back(filter.substr(equals + 1));
  }
  const bool json = arguments.has("--json");
  const StopHandle& stop = stop_on_interrupt();
  Outcome outcome;
  const bool ended = EngineEvent::watch(filters, since, until,
                                        [json](const EngineEvent& event) {
                                          const std::string line = event_line(event, json);
                                          return write_out(1, line.data(), line.size());
                                        },
                                        outcome.record, stop);
  // Checked before ended, so an interrupt gives kInterrupted whatever watch returned.
  if (interrupted()) return kInterrupted;
  if (!ended) return report_stream("events", outcome.record);
  return kOk;
}

}  // namespace vazctl
