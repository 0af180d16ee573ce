/*
 * Replaces the C library's syslog functions with ones that format each message and keep it in
 * memory. All four entry points lead to record(), which stores the line only while at least one
 * LogCapture is alive but notes its priority in any case. The captures share one list under one
 * mutex, so each sees the same lines.
 */
#include "support/log_capture.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

std::mutex lines_mutex;
std::vector<std::string> captured;
int captures_alive = 0;
int last_priority = -1;

void record(int priority, const char* format, va_list args) {
  // Longer messages are cut to 8191 characters and the closing NUL.
  char text[8192];
  std::vsnprintf(text, sizeof text, format, args);
  std::lock_guard<std::mutex> lock(lines_mutex);
  last_priority = priority;
  if (captures_alive > 0) captured.emplace_back(text);
  if (std::getenv("VAZTEST_SHOW_LOG") != nullptr) std::fprintf(stderr, "[syslog] %s\n", text);
}

}  // namespace

// These stand in for the C library's, for the whole test program and the
// library it loads.
extern "C" void vsyslog(int priority, const char* format, va_list args) {
  record(priority, format, args);
}

extern "C" void syslog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  record(priority, format, args);
  va_end(args);
}

// Programs built with glibc's fortified headers call this name instead of syslog; the extra flag
// is ignored.
extern "C" void __syslog_chk(int priority, int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  record(priority, format, args);
  va_end(args);
}

extern "C" void __vsyslog_chk(int priority, int, const char* format, va_list args) {
  record(priority, format, args);
}

namespace vaztest {

LogCapture::LogCapture() {
  std::lock_guard<std::mutex> lock(lines_mutex);
  // Only the first of several overlapping captures empties the list, so an inner one does not wipe
  // the lines of the outer.
  if (captures_alive++ == 0) captured.clear();
}

LogCapture::~LogCapture() {
  std::lock_guard<std::mutex> lock(lines_mutex);
  --captures_alive;
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(lines_mutex);
  return captured;
}

std::vector<std::string> LogCapture::texts() const {
  std::vector<std::string> result;
  for (const std::string& line : lines()) {
    // Cuts at the first space: "connection.cpp:42 Fail to open" gives "Fail to open". A line
    // without a space is kept whole.
    const std::string::size_type space = line.find(' ');
    result.push_back(space == std::string::npos ? line : line.substr(space + 1));
  }
  return result;
}

bool LogCapture::has(const std::string& text) const {
  for (const std::string& line : texts()) {
    if (line == text) return true;
  }
  return false;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(lines_mutex);
  captured.clear();
}

int last_log_priority() {
  std::lock_guard<std::mutex> lock(lines_mutex);
  return last_priority;
}

}  // namespace vaztest
