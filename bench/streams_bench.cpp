// The streams' benchmarks: one program, built against the real engine
// (logs throughput) and against the benchmarks' fake engine (cost per
// event). Each mode prints one JSON object on stdout.
//
//   vazb_streams logs NAME           the container's whole log, discarded
//   vazb_streams events COUNT S U    the events from S to U (Unix seconds),
//                                    checked to be COUNT; with
//                                    --callgrind the watch runs inside
//                                    vazb_measured_loop
//   vazb_streams events-floor FILE   the floor: one jsoncpp reader on every
//                                    line of FILE, in memory

#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <json/reader.h>
#include <json/value.h>

#include "util.h"
#include "vazivedereziv/vazivedereziv.h"

namespace {

typedef std::chrono::steady_clock Clock;

double cpu_seconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The peak resident memory of this program (VmHWM: unlike ru_maxrss it
// starts afresh at exec, so the parent's size does not count).
long max_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmHWM:") == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

boost::posix_time::ptime unix_time(const char* seconds) {
  return boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1)) +
         boost::posix_time::seconds(std::atol(seconds));
}

int logs(const std::string& name) {
  unsigned long long bytes = 0;
  unsigned long long pieces = 0;
  const long rss_before = max_rss_kib();
  const double cpu_before = cpu_seconds();
  const Clock::time_point start = Clock::now();
  DockerError error;
  const bool ok = Container::logs(name, LogOptions(),
                                  [&](StdStream, const std::string& piece) {
                                    bytes += piece.size();
                                    ++pieces;
                                    return true;
                                  },
                                  error);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  if (!ok) {
    std::fprintf(stderr, "vazb_streams: logs failed: %u %s\n", error.code, error.message.c_str());
    return 1;
  }
  std::printf("{\"bytes\": %llu, \"pieces\": %llu, \"wall\": %.6f, \"cpu\": %.6f, "
              "\"max_rss_kib\": %ld, \"max_rss_kib_before\": %ld}\n",
              bytes, pieces, wall, cpu_seconds() - cpu_before, max_rss_kib(), rss_before);
  return 0;
}

int events(long expected, const char* since, const char* until, bool callgrind) {
  long seen = 0;
  DockerError error;
  const std::function<bool()> watch = [&]() {
    seen = 0;
    const bool ok = EngineEvent::watch({{"type", {"container"}}}, unix_time(since), unix_time(until),
                                       [&seen](const EngineEvent& event) {
                                         seen += event.attributes.empty() ? 0 : 1;
                                         return true;
                                       },
                                       error);
    return ok && seen == expected;
  };
  if (callgrind) return vazbench::drive(watch, 1);
  const double cpu_before = cpu_seconds();
  const Clock::time_point start = Clock::now();
  const bool ok = watch();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  if (!ok) {
    std::fprintf(stderr, "vazb_streams: events failed (%ld of %ld): %u %s\n", seen, expected, error.code,
                 error.message.c_str());
    return 1;
  }
  std::printf("{\"events\": %ld, \"wall\": %.6f, \"cpu\": %.6f}\n", seen, wall, cpu_seconds() - cpu_before);
  return 0;
}

int events_floor(const std::string& path, bool callgrind) {
  const std::string text = vazbench::read_file(path);
  long parsed = 0;
  // What a careful program does with a stream of lines held in memory: one
  // reader for all of them, each line parsed where it lies (no copy).
  Json::Reader reader;
  const std::function<bool()> parse_all = [&]() {
    parsed = 0;
    const char* line = text.data();
    const char* const end = line + text.size();
    while (line < end) {
      const char* line_end = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
      if (line_end == nullptr) line_end = end;
      Json::Value event;
      if (reader.parse(line, line_end, event, false) && event.isObject()) ++parsed;
      line = line_end + 1;
    }
    return parsed > 0;
  };
  if (callgrind) return vazbench::drive(parse_all, 1);
  const double cpu_before = cpu_seconds();
  const Clock::time_point start = Clock::now();
  parse_all();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("{\"events\": %ld, \"wall\": %.6f, \"cpu\": %.6f}\n", parsed, wall, cpu_seconds() - cpu_before);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool callgrind = vazbench::take_flag(argc, argv, "callgrind", "no") != "no";
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "logs" && argc == 3) return logs(argv[2]);
  if (mode == "events" && argc == 5) return events(std::atol(argv[2]), argv[3], argv[4], callgrind);
  if (mode == "events-floor" && argc == 3) return events_floor(argv[2], callgrind);
  std::fprintf(stderr, "usage: vazb_streams logs NAME | events COUNT SINCE UNTIL | events-floor FILE "
                       "[--callgrind=yes]\n");
  return 64;
}
