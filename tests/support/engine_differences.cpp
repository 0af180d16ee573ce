/*
 * Looks up what the engine under test is expected to answer, so one test can run against both
 * Docker and Podman. The table is read from the source tree on first use and kept; engine_answer
 * picks the column for the running engine, and the status, yes/no and JSON forms are all derived
 * from its text. The Markdown output uses both columns and needs no engine.
 */
#include "support/engine_differences.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "support/real_engine.h"

namespace vaztest {

namespace {

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::string::size_type start = 0;
  for (;;) {
    // Empty fields are kept: "a", two tabs and "b" give three fields, the middle one empty. This
    // lets read_table insist on exactly five.
    const std::string::size_type tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

std::vector<EngineDifference> read_table() {
  const std::string path = std::string(VAZTEST_SOURCE_DIR) + "/tests/support/engine_differences.tsv";
  std::ifstream file(path);
  if (!file) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::abort();
  }
  std::vector<EngineDifference> rows;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> fields = split_tabs(line);
    if (fields.size() != 5) {
      std::fprintf(stderr, "%s: not five tab-separated fields: %s\n", path.c_str(), line.c_str());
      std::abort();
    }
    rows.push_back({fields[0], fields[1], fields[2], fields[3], fields[4]});
  }
  return rows;
}

}  // namespace

const std::vector<EngineDifference>& engine_differences() {
  // Initialised once, on the first call; the returned reference stays valid for later callers.
  static const std::vector<EngineDifference> rows = read_table();
  return rows;
}

std::string engine_answer(const std::string& key, const std::string& name) {
  for (const EngineDifference& row : engine_differences()) {
    if (row.key != key) continue;
    std::string answer = RealEngine::get().podman ? row.podman : row.docker;
    for (std::string::size_type at = answer.find("NAME"); at != std::string::npos;
         at = answer.find("NAME", at + name.size())) {
      // The search resumes after the inserted text, so a name that itself contains NAME is not
      // replaced again and the loop ends.
      answer.replace(at, 4, name);
    }
    return answer;
  }
  ADD_FAILURE() << "no row " << key << " in tests/support/engine_differences.tsv";
  return std::string();
}

std::string engine_answer_in_json(const std::string& key, const std::string& name) {
  std::string escaped;
  for (const char c : engine_answer(key, name)) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

unsigned engine_status(const std::string& key) {
  const std::string answer = engine_answer(key);
  return static_cast<unsigned>(std::strtoul(answer.c_str(), nullptr, 10));
}

int recorded_code(const std::string& key, int untouched) {
  const unsigned status = engine_status(key);
  // A 409 is returned as 409, while 204 gives untouched. An answer that is not a number becomes 0
  // and is returned as 0.
  return status >= 200 && status < 300 ? untouched : static_cast<int>(status);
}

bool engine_does(const std::string& key) { return engine_answer(key) == "yes"; }

std::string differences_markdown() {
  std::string text =
      "| What | Docker 20.10 | Podman 4.3 | How the library and vazctl deal with it |\n"
      "|---|---|---|---|\n";
  for (const EngineDifference& row : engine_differences()) {
    text += "| " + row.what + " | `" + row.docker + "` | `" + row.podman + "` | " + row.handling + " |\n";
  }
  return text;
}

}  // namespace vaztest
