// docs/COMPATIBILITY.md against the run: it must show the table of known
// differences exactly as the tests use it, and the version of the engine
// under test. Run with VAZTEST_WRITE_COMPATIBILITY=1 to rewrite both parts
// of the document from this run.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/engine_differences.h"
#include "support/real_engine.h"

namespace {

using vaztest::RealEngine;

const char kBegin[] = "<!-- differences: written from tests/support/engine_differences.tsv -->\n";
const char kEnd[] = "<!-- end of differences -->\n";

std::string document_path() { return std::string(VAZTEST_SOURCE_DIR) + "/docs/COMPATIBILITY.md"; }

std::string read_document() {
  std::ifstream file(document_path());
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The row of the engines' table that names this engine: "| Docker Engine"
// or "| Podman".
std::string::size_type engine_row(const std::string& text, std::string::size_type& end) {
  const std::string start = RealEngine::get().podman ? "\n| Podman" : "\n| Docker Engine";
  const std::string::size_type at = text.find(start);
  if (at == std::string::npos) return at;
  end = text.find('\n', at + 1);
  return at + 1;
}

// The first line where two texts differ, as the table file would have it.
std::string first_difference(const std::string& wanted, const std::string& shown) {
  std::istringstream a(wanted);
  std::istringstream b(shown);
  std::string left;
  std::string right;
  for (;;) {
    const bool more_left = static_cast<bool>(std::getline(a, left));
    const bool more_right = static_cast<bool>(std::getline(b, right));
    if (!more_left && !more_right) return std::string();
    if (!more_left || !more_right || left != right) return left + "\n(the document: " + right + ")";
  }
}

TEST(Compatibility, DocumentShowsTheDifferencesAndThisEngine) {
  const RealEngine& engine = RealEngine::get();
  std::string text = read_document();
  ASSERT_FALSE(text.empty()) << "cannot read " << document_path();
  const std::string version = engine.docker_ok("version --format '{{.Server.Version}}'");
  ASSERT_FALSE(version.empty());

  const std::string::size_type begin = text.find(kBegin);
  const std::string::size_type end = text.find(kEnd);
  ASSERT_NE(std::string::npos, begin) << document_path() << " lacks " << kBegin;
  ASSERT_NE(std::string::npos, end) << document_path() << " lacks " << kEnd;
  ASSERT_LT(begin, end);
  const std::string::size_type table = begin + sizeof kBegin - 1;
  std::string::size_type row_end = 0;
  const std::string::size_type row = engine_row(text, row_end);
  ASSERT_NE(std::string::npos, row) << "no row for this engine in the engines' table";
  const std::string version_cell = "| `" + version + "` |";

  if (std::getenv("VAZTEST_WRITE_COMPATIBILITY") != nullptr) {
    // The engines' row: its first cell stays, the version is this run's.
    std::string line = text.substr(row, row_end - row);
    const std::string::size_type first = line.find(" | ");
    const std::string::size_type second = line.find(" | ", first + 3);
    ASSERT_NE(std::string::npos, second);
    line = line.substr(0, first) + " " + version_cell + line.substr(second + 2);
    text.replace(row, row_end - row, line);
    const std::string::size_type new_end = text.find(kEnd);
    text.replace(table, new_end - table, vaztest::differences_markdown());
    std::ofstream(document_path()) << text;
    return;
  }
  const std::string wanted = vaztest::differences_markdown();
  const std::string shown = text.substr(table, end - table);
  EXPECT_TRUE(wanted == shown) << "the table in " << document_path()
                               << " differs from tests/support/engine_differences.tsv from\n"
                               << first_difference(wanted, shown)
                               << "\nrewrite it with VAZTEST_WRITE_COMPATIBILITY=1";
  EXPECT_NE(std::string::npos, text.substr(row, row_end - row).find(version_cell))
      << "the engine under test is " << version << "; " << document_path() << " says\n"
      << text.substr(row, row_end - row);
}

}  // namespace
