/*
 * Turns KEY=VALUE option texts into maps and settles whether a prune may go ahead. Both parsers
 * split at the first "=" and stop at the first bad text, leaving the entries of earlier texts in
 * the output map, so the map is complete only when they return true. An answer from confirm_prune
 * other than go is meant for unconfirmed_status, which makes it an exit status.
 */
#include "engine_objects.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iostream>

namespace vazctl {

bool parse_pairs(const std::vector<std::string>& texts, const std::string& option, bool bare_key,
                 std::map<std::string, std::string>& pairs, std::string& problem) {
  for (const std::string& text : texts) {
    const std::string::size_type equals = text.find('=');
    if (equals == 0 || text.empty() || (equals == std::string::npos && !bare_key)) {
      problem = option + " " + text + ": KEY=VALUE expected";
      return false;
    }
    if (equals == std::string::npos) {
      pairs[text] = std::string();
    } else {
      // "A=b=c" gives key "A" and value "b=c"; a key given twice keeps its last value, unlike in
      // parse_filters, which collects them.
      pairs[text.substr(0, equals)] = text.substr(equals + 1);
    }
  }
  return true;
}

bool parse_filters(const std::vector<std::string>& texts, EngineFilters& filters, std::string& problem) {
  for (const std::string& text : texts) {
    const std::string::size_type equals = text.find('=');
    if (equals == 0 || equals == std::string::npos) {
      problem = "--filter " + text + ": KEY=VALUE expected";
      return false;
    }
    filters[text.substr(0, equals)].push_back(text.substr(equals + 1));
  }
  return true;
}

PruneAnswer confirm_prune(bool force, const std::string& warning) {
  if (force) return PruneAnswer::go;
  if (isatty(STDIN_FILENO) != 1) {
    std::cerr << "vazctl: nobody can confirm the removal here (standard input is not a terminal); "
                 "give -f to remove without asking\n";
    return PruneAnswer::cannot_ask;
  }
  // The question goes to standard error, which keeps it out of redirected output.
  std::cerr << "WARNING! " << warning << "\nAre you sure you want to continue? [y/N] " << std::flush;
  std::string answer;
  // End of input without an answer counts as no.
  if (!std::getline(std::cin, answer)) return PruneAnswer::declined;
  std::transform(answer.begin(), answer.end(), answer.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return answer == "y" || answer == "yes" ? PruneAnswer::go : PruneAnswer::declined;
}

int unconfirmed_status(PruneAnswer answer) { return answer == PruneAnswer::declined ? kOk : kUsage; }

}  // namespace vazctl
