#ifndef VAZIVEDEREZIV_TESTS_SUPPORT_DESCRIPTORS_H_
#define VAZIVEDEREZIV_TESTS_SUPPORT_DESCRIPTORS_H_

#include <sys/types.h>

#include <string>

namespace vaztest {

// Waits (up to timeout_ms) until process pid has path open, e.g. while it
// waits for that file's lock. A descriptor of a file removed or replaced
// since does not count: it no longer names path.
bool has_open(pid_t pid, const std::string& path, int timeout_ms = 10000);

}  // namespace vaztest

#endif  // VAZIVEDEREZIV_TESTS_SUPPORT_DESCRIPTORS_H_
