#ifndef VAZIVEDEREZIV_BENCH_UTIL_H_
#define VAZIVEDEREZIV_BENCH_UTIL_H_

#include <functional>
#include <map>
#include <string>

#include <json/value.h>

namespace vazbench {

// The whole file, or an empty string when it cannot be read.
std::string read_file(const std::string& path);
// Parses a JSON file; a null value when it does not parse.
Json::Value read_json(const std::string& path);
// Writes value as indented JSON text; false when the file cannot be written.
bool write_json(const std::string& path, const Json::Value& value);

// Takes "--name=value" out of argv (so that Google Benchmark does not see
// it); the value, or fallback when absent.
std::string take_flag(int& argc, char** argv, const std::string& name,
                      const std::string& fallback = std::string());

// Runs operation count times. Its own symbol, so that callgrind counts only
// what runs inside it (--toggle-collect=vazb_measured_loop).
extern "C" void vazb_measured_loop(const std::function<bool()>* operation, long count);

// The instruction-count driver: runs operation once to warm up (connection,
// first-use set-up), then count times inside vazb_measured_loop. Returns the
// process's exit status.
int drive(const std::function<bool()>& operation, long count);

// The command loop of a program whose contenders a bench part drives over
// standard input, a command a line: "check" prints check()'s value as one
// JSON line; "run NAME SECONDS" calls contender NAME (one call, true when
// its result was right) over and over for about SECONDS and prints "NAME
// CALLS ELAPSED_NS CPU_NS" (CPU_NS: this thread's processor time
// meanwhile), or "NAME failed" for an unknown name or a wrong result;
// "quit" or the end of the input ends it. Returns the process's exit
// status.
typedef std::map<std::string, std::function<bool()>> ContenderCalls;
int serve_contenders(const std::function<Json::Value()>& check, const ContenderCalls& contenders);

}  // namespace vazbench

#endif  // VAZIVEDEREZIV_BENCH_UTIL_H_
