/*
 * Formats a printf-style message in a 512-byte stack buffer, formats it again at full size when it
 * does not fit, and sends it to syslog.
 */
#include "common/log.h"

#include <syslog.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace vazivedereziv {
namespace detail {

void log_error(const char* file, int line, const char* format, ...) {
  // Formatting may change errno; the caller's must survive the log line.
  const int saved_errno = errno;
  char small[512];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string text;
  if (length < 0) {
    text = format;
  } else if (static_cast<std::size_t>(length) < sizeof small) {
    text.assign(small, static_cast<std::size_t>(length));
  } else {
    // The returned length leaves out the terminating NUL, so a text of 512 already lands here and
    // needs 513 bytes; the first pass used up args, hence the second va_start.
    text.resize(static_cast<std::size_t>(length) + 1);
    va_start(args, format);
    std::vsnprintf(&text[0], text.size(), format, args);
    va_end(args);
    text.resize(static_cast<std::size_t>(length));
  }
  syslog(LOG_ERR, "%s:%d %s", file, line, text.c_str());
  errno = saved_errno;
}

}  // namespace detail
}  // namespace vazivedereziv
