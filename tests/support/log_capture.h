#ifndef VAZIVEDEREZIV_TESTS_SUPPORT_LOG_CAPTURE_H_
#define VAZIVEDEREZIV_TESTS_SUPPORT_LOG_CAPTURE_H_

#include <string>
#include <vector>

namespace vaztest {

// Collects the lines the library writes to the system log while it lives.
// The test programs replace syslog, so nothing reaches the machine's log.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every line so far, as written ("connection.cpp:42 Fail to ...").
  std::vector<std::string> lines() const;
  // The lines without their "file:line " prefix.
  std::vector<std::string> texts() const;
  // Whether some line's text (after the prefix) equals text.
  bool has(const std::string& text) const;
  void clear();
};

// The priority of the last line written (LOG_ERR expected).
int last_log_priority();

}  // namespace vaztest

#endif  // VAZIVEDEREZIV_TESTS_SUPPORT_LOG_CAPTURE_H_
