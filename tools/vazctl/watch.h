#ifndef VAZIVEDEREZIV_TOOLS_VAZCTL_WATCH_H_
#define VAZIVEDEREZIV_TOOLS_VAZCTL_WATCH_H_

#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <vazivedereziv/vazivedereziv.h>

#include "vazctl.h"

// The commands that watch containers: logs, stats, events and wait.
namespace vazctl {

int run_logs(const Arguments& arguments);
int run_stats(const Arguments& arguments);
int run_events(const Arguments& arguments);
int run_wait(const Arguments& arguments);

// Reads TIME as the docker command takes it: Unix seconds ("1714521600",
// "1714521600.5"), RFC 3339 text ("2024-05-01T12:00:00Z", with a fraction
// or an offset "+02:00"; without a zone it is local time), the same with a
// blank for the "T" and the seconds optional ("2024-05-01 12:00", local
// time), a date ("2024-05-01", local midnight), or a duration back from now ("10m",
// "1h30m", "45s"). False when it is none of these, or a time before 1970 or after 9999.
bool parse_time(const std::string& text, boost::posix_time::ptime& time);

// Reads a duration as the docker command does: numbers with units, one
// after another ("1h30m", "1.5h", "500ms", "45s"; units h, m, s, ms, us or
// µs, ns). False when it is none, or longer than about 292 years.
bool parse_duration(const std::string& text, boost::posix_time::time_duration& duration);

// Makes Ctrl-C (SIGINT, even when it came ignored) stop the streams that
// are given the handle it returns: the operation ends within milliseconds
// however silent the engine is, and the command then exits with
// kInterrupted. A second Ctrl-C ends the program at once with that status.
// Output written with write_out is never lost to it (a BlockOutput writes
// what it gathered once the stream has stopped; a second Ctrl-C before that
// drops it).
const StopHandle& stop_on_interrupt();
// Whether Ctrl-C stopped the streams.
bool interrupted();
constexpr int kInterrupted = 130;
// Writes all of data to the descriptor (1 or 2) unbuffered; false when
// the reader is gone.
bool write_out(int fd, const char* data, std::size_t size);
// The readable error of a stream operation: its fixed text for a stream
// the engine ended early, otherwise as report() says it.
int report_stream(const std::string& subject, const DockerError& error);

}  // namespace vazctl

#endif  // VAZIVEDEREZIV_TOOLS_VAZCTL_WATCH_H_
