// split_command of any text never throws; and any list of words, quoted,
// splits back into exactly those words.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "vazivedereziv/split_command.h"

namespace {

// Single quotes around runs of bytes, and a backslash before every single
// quote: the grammar reads both as they are.
std::string quote(const std::string& word) {
  if (word.empty()) return "''";
  std::string text;
  bool open = false;
  for (const char byte : word) {
    if (byte == '\'') {
      if (open) text += '\'';
      open = false;
      text += "\\'";
    } else {
      if (!open) text += '\'';
      open = true;
      text += byte;
    }
  }
  if (open) text += '\'';
  return text;
}

std::string command_of(const std::vector<std::string>& words) {
  std::string command;
  for (size_t i = 0; i < words.size(); ++i) command += (i == 0 ? "" : " ") + quote(words[i]);
  return command;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const boost::optional<std::vector<std::string>> words = split_command(text);
  if (words) {
    const boost::optional<std::vector<std::string>> again = split_command(command_of(*words));
    VAZFUZZ_CHECK(again && *again == *words);
  }

  // The input also serves as a list of words, split at each 0x01 byte.
  std::vector<std::string> list(1);
  for (const char byte : text) {
    if (byte == '\x01') {
      list.emplace_back();
    } else {
      list.back() += byte;
    }
  }
  const boost::optional<std::vector<std::string>> split = split_command(command_of(list));
  VAZFUZZ_CHECK(split && *split == list);
  return 0;
}
