/*
 * Runs an image search through the library and prints the matches as a table, or as a JSON array
 * under --json. Both options are checked and copied into SearchOptions first, so a bad one ends as
 * a usage error before any search is made. A failed search is told by the record in Outcome, not
 * by the results.
 */
#include <string>
#include <vector>

#include <vazivedereziv/vazivedereziv.h>

#include "vazctl.h"

namespace vazctl {

int run_search(const Arguments& arguments) {
  const std::string& term = arguments.operands[0];
  Image::SearchOptions options;
  if (arguments.given("--limit")) {
    // The order of the checks matters: std::stoul throws on empty text and on letters, so those
    // are refused first, and three digits at most keep the number small. "007" passes as 7, "000"
    // and "101" do not.
    const std::string text = arguments.value("--limit");
    // 1 to 100, as the engine takes it.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 3 ||
        std::stoul(text) < 1 || std::stoul(text) > 100) {
      return usage_error("search", "--limit takes a number from 1 to 100: " + text);
    }
    options.limit = static_cast<unsigned>(std::stoul(text));
  }
  for (const std::string& filter : arguments.all("--filter")) {
    // Only the first '=' splits, so "a=b=c" is key "a" with value "b=c". "a=" passes with an empty
    // value, "=b" is refused for want of a key. A key given again adds to its values.
    const std::string::size_type equals = filter.find('=');
    if (equals == std::string::npos || equals == 0) {
      return usage_error("search", "--filter takes KEY=VALUE: " + filter);
    }
    options.filters[filter.substr(0, equals)].push_back(filter.substr(equals + 1));
  }
  Outcome searching;
  const std::vector<Image::SearchResult> results = Image::search(term, options, searching.record);
  // An empty result is a valid answer too (it prints an empty table or array), so only the record
  // can tell a failure.
  if (searching.failed()) return report(term, searching.record);

  if (arguments.has("--json")) {
    Json::Value objects(Json::arrayValue);
    for (const Image::SearchResult& result : results) objects.append(result.to_json());
    print_json(objects);
    return kOk;
  }
  std::vector<std::vector<std::string>> rows;
  for (const Image::SearchResult& result : results) {
    rows.push_back({result.name, result.description, std::to_string(result.stars), result.official ? "[OK]" : "",
                    result.automated ? "[OK]" : ""});
  }
  print_table({"NAME", "DESCRIPTION", "STARS", "OFFICIAL", "AUTOMATED"}, rows);
  return kOk;
}

}  // namespace vazctl
