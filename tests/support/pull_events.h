#ifndef VAZIVEDEREZIV_TESTS_SUPPORT_PULL_EVENTS_H_
#define VAZIVEDEREZIV_TESTS_SUPPORT_PULL_EVENTS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace vaztest {

typedef std::vector<uint64_t> Totals;

// The progress callback of the pull tests: a plain function, so it records
// into a global (a test clears it first).
inline Totals recorded;
inline void record(uint64_t total) { recorded.push_back(total); }

// Whether a progress event carries the engine's text bar ("progress").
enum class Bar { shown, left_out };

// One progress event as the engine writes it, with its line end.
inline std::string downloading(const std::string& layer, uint64_t current, uint64_t total,
                               Bar bar = Bar::shown) {
  return R"({"status":"Downloading","progressDetail":{"current":)" + std::to_string(current) +
         R"(,"total":)" + std::to_string(total) + "}," +
         (bar == Bar::shown ? R"("progress":"[=>   ]",)" : "") + R"("id":")" + layer + "\"}\r\n";
}

// An event without progress details, with its line end.
inline std::string event(const std::string& status, const std::string& layer) {
  return R"({"status":")" + status + R"(","progressDetail":{},"id":")" + layer + "\"}\r\n";
}

inline std::string complete(const std::string& layer) { return event("Download complete", layer); }

}  // namespace vaztest

#endif  // VAZIVEDEREZIV_TESTS_SUPPORT_PULL_EVENTS_H_
