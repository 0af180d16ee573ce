#include <string>

#include "block_output.h"
#include "watch.h"

namespace vazctl {

int run_logs(const Arguments& arguments) {
  const std::string& name = arguments.operands[0];
  if (!check_container_name("logs", name)) return kUsage;
  LogOptions options;
  options.follow = arguments.has("--follow");
  options.timestamps = arguments.has("--timestamps");
  const std::string tail = arguments.value("--tail", "all");
  // As the docker command: a negative count is every line too.
  const bool negative = !tail.empty() && tail[0] == '-';
  const std::string digits = negative ? tail.substr(1) : tail;
  if (tail != "all") {
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 18) {
      return usage_error("logs", "--tail takes a number of lines or \"all\": " + tail);
    }
    if (!negative) options.tail = std::stoll(digits);
  }
  if (arguments.given("--since") && !parse_time(arguments.value("--since"), options.since)) {
    return usage_error("logs", "--since: not a time: " + arguments.value("--since"));
  }
  const StopHandle& stop = stop_on_interrupt();
  Outcome outcome;
  // Followed, each line shows as it comes; otherwise a pipe or a file gets
  // the log in blocks.
  BlockOutput output(options.follow);
  const bool ended = Container::logs(name, options,
                                     [&output](StdStream stream, const std::string& piece) {
                                       // A reader that went away ends the stream.
                                       return output.write(stream == StdStream::err ? 2 : 1, piece.data(),
                                                           piece.size());
                                     },
                                     outcome.record, stop);
  // What was read before the end, Ctrl-C or a failure is shown first.
  output.flush();
  if (interrupted()) return kInterrupted;
  if (!ended) return report_stream(name, outcome.record);
  return kOk;
}

}  // namespace vazctl
