/*
 * Helpers shared by the benchmark programs: whole-file and JSON input and output, removal of a
 * flag from argv, and two ways to run an operation. drive makes a fixed number of calls for
 * instruction counting, while serve_contenders answers text commands and times a named contender
 * by the clock through run_contender. In both, an operation reports by its bool whether its result
 * was right.
 */
#include "util.h"

#include <time.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include <json/reader.h>
#include <json/writer.h>

namespace vazbench {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  return text.str();
}

Json::Value read_json(const std::string& path) {
  Json::Value value;
  Json::Reader reader;
  // An unreadable file arrives here as empty text, which does not parse either, so it too gives
  // null.
  if (!reader.parse(read_file(path), value, false)) return Json::Value();
  return value;
}

bool write_json(const std::string& path, const Json::Value& value) {
  std::ofstream out(path);
  out << Json::StyledWriter().write(value);
  return static_cast<bool>(out);
}

std::string take_flag(int& argc, char** argv, const std::string& name,
                      const std::string& fallback) {
  const std::string prefix = "--" + name + "=";
  std::string value = fallback;
  int kept = 1;
  // Compacts argv in place: arguments that do not match move down over the taken ones, keeping
  // their order. With name "callgrind", "--callgrind=yes" yields "yes", but a bare "--callgrind"
  // lacks the "=" and stays. If the flag is repeated, the last one wins.
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
      value = argv[i] + prefix.size();
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  return value;
}

extern "C" __attribute__((noinline)) void vazb_measured_loop(
    const std::function<bool()>* operation, long count) {
  for (long i = 0; i < count; ++i) (*operation)();
}

int drive(const std::function<bool()>& operation, long count) {
  // This checked call stays outside the measured loop, so its set-up cost is not counted.
  if (!operation()) {
    std::fprintf(stderr, "driver: the operation failed its check\n");
    return 1;
  }
  vazb_measured_loop(&operation, count);
  return 0;
}

namespace {

long long clock_ns(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  return now.tv_sec * 1000000000ll + now.tv_nsec;
}

// Calls call until seconds have passed; false on a wrong result.
bool run_contender(const std::function<bool()>& call, double seconds, long& calls, long long& elapsed,
                   long long& cpu) {
  const long long cpu_start = clock_ns(CLOCK_THREAD_CPUTIME_ID);
  const long long start = clock_ns(CLOCK_MONOTONIC);
  const long long until = start + static_cast<long long>(seconds * 1e9);
  calls = 0;
  long long now = start;
  // The clock is read after each call, so even zero seconds makes one call, and elapsed includes
  // the overrun of the last.
  do {
    if (!call()) return false;
    ++calls;
    now = clock_ns(CLOCK_MONOTONIC);
  } while (now < until);
  elapsed = now - start;
  cpu = clock_ns(CLOCK_THREAD_CPUTIME_ID) - cpu_start;
  return true;
}

}  // namespace

int serve_contenders(const std::function<Json::Value()>& check, const ContenderCalls& contenders) {
  Json::StreamWriterBuilder compact;
  // Without indentation the writer puts no line breaks in the value, which keeps the reply to one
  // line.
  compact["indentation"] = "";
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "quit") break;
    if (command == "check") {
      // Flushed at once, since a driver waiting on a pipe would not see a buffered reply.
      std::cout << Json::writeString(compact, check()) << '\n' << std::flush;
    } else if (command == "run") {
      std::string name;
      double seconds = 0;
      words >> name >> seconds;
      long calls = 0;
      long long elapsed = 0;
      long long cpu = 0;
      const auto found = contenders.find(name);
      if (found != contenders.end() && run_contender(found->second, seconds, calls, elapsed, cpu)) {
        std::cout << name << ' ' << calls << ' ' << elapsed << ' ' << cpu << '\n' << std::flush;
      } else {
        std::cout << name << " failed\n" << std::flush;
      }
    } else {
      std::cout << "unknown command\n" << std::flush;
    }
  }
  return 0;
}

}  // namespace vazbench
