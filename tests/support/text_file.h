#ifndef VAZIVEDEREZIV_TESTS_SUPPORT_TEXT_FILE_H_
#define VAZIVEDEREZIV_TESTS_SUPPORT_TEXT_FILE_H_

#include <string>

namespace vaztest {

// The whole file's bytes; empty when it cannot be read.
std::string read_text(const std::string& path);
// Replaces the file's content with text.
void write_text(const std::string& path, const std::string& text);

}  // namespace vaztest

#endif  // VAZIVEDEREZIV_TESTS_SUPPORT_TEXT_FILE_H_
