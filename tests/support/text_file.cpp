/*
 * Reads and writes whole files in binary mode, so bytes pass unchanged; a failed open or write
 * reports nothing.
 */
#include "support/text_file.h"

#include <fstream>
#include <sstream>

namespace vaztest {

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

}  // namespace vaztest
