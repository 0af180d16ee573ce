#ifndef VAZIVEDEREZIV_SRC_COMMON_LOG_H_
#define VAZIVEDEREZIV_SRC_COMMON_LOG_H_

namespace vazivedereziv {
namespace detail {

// Writes "FILE:LINE " followed by the formatted text to the system log at
// LOG_ERR. (For the text of errno pass std::strerror(errno) to a %s: %m
// is not ISO and -Wpedantic refuses it.)
void log_error(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace detail
}  // namespace vazivedereziv

// Logs with the base name of the calling source file and the line number.
#define VAZ_LOG(...) ::vazivedereziv::detail::log_error(__FILE_NAME__, __LINE__, __VA_ARGS__)

#endif  // VAZIVEDEREZIV_SRC_COMMON_LOG_H_
