/*
 * Expands variable references in text, reads NAME=VALUE lines into a variable map, and turns
 * duration and size strings into integers. For references, interpolate copies plain text and hands
 * each braced body to expand_braced, which calls interpolate again on the operator's word, so
 * references nest. Those two and the line reader return false with a message in why, while the two
 * number parsers return boost::none. No state is kept between calls.
 */
#include "stacks/compose_text.h"

#include <cctype>
#include <limits>
#include <sstream>

namespace vazivedereziv {
namespace detail {
namespace {

// The cast matters because std::isalpha is undefined for negative values, which a plain char can
// hold for non-ASCII bytes.
bool name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The result points into the map, so it holds only while that entry stays unchanged. Null means
// unset, which callers keep apart from a set but empty value.
const std::string* lookup(const Variables& variables, const std::string& name) {
  const auto found = variables.find(name);
  return found == variables.end() ? nullptr : &found->second;
}

// The end of a "${...}" that starts at open (the "$"), nested braces
// counted; npos when it does not close.
std::string::size_type closing_brace(const std::string& text, std::string::size_type open) {
  // The scan begins on the opening brace, which raises depth to 1, so the matching brace is the
  // one that brings it back to 0. Plain braces inside the body count too and must balance.
  int depth = 0;
  for (std::string::size_type i = open + 1; i < text.size(); ++i) {
    // Skipping both characters keeps the second "$" of an escape from starting another pair.
    if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '$') {
      ++i;
    } else if (text[i] == '{') {
      ++depth;
    } else if (text[i] == '}') {
      if (--depth == 0) return i;
    }
  }
  return std::string::npos;
}

// One "${...}" body: NAME, or NAME followed by an operator and its word.
bool expand_braced(const std::string& body, const Variables& variables, std::string& out,
                   std::string& why) {
  std::string::size_type end = 0;
  if (body.empty() || !name_start(body[0])) {
    why = "\"${" + body + "}\" is no variable reference";
    return false;
  }
  while (end < body.size() && name_char(body[end])) ++end;
  const std::string name = body.substr(0, end);
  const std::string* value = lookup(variables, name);
  if (end == body.size()) {
    if (value) out += *value;
    return true;
  }
  // For the body "A:-x", end is 1 and the operator sits at 2; for "A-x" it sits at 1. With A set
  // to an empty string, the first gives "x" and the second gives nothing.
  const bool colon = body[end] == ':';
  const std::string::size_type op = colon ? end + 1 : end;
  if (op >= body.size() || (body[op] != '-' && body[op] != '?' && body[op] != '+')) {
    why = "\"${" + body + "}\" is no variable reference";
    return false;
  }
  // With ":", an empty value counts as unset.
  const bool set = value && (!colon || !value->empty());
  std::string word;
  // The recursion ends because the word is always shorter than the body. It writes to its own
  // string since interpolate clears its output.
  if (!interpolate(body.substr(op + 1), variables, word, why)) return false;
  switch (body[op]) {
    case '-':
      out += set ? *value : word;
      return true;
    case '+':
      if (set) out += word;
      return true;
    default:  // '?'
      if (!set) {
        // A non-null value can get here only through the ":" form, with an empty string, hence the
        // two wordings.
        why = "required variable " + name + " is " + (value ? "empty" : "missing") +
              (word.empty() ? std::string() : ": " + word);
        return false;
      }
      out += *value;
      return true;
  }
}

}  // namespace

// The output is cleared before text is read, so the two must not be the same string. On failure,
// out keeps what was expanded up to the bad reference.
bool interpolate(const std::string& text, const Variables& variables, std::string& out,
                 std::string& why) {
  out.clear();
  for (std::string::size_type i = 0; i < text.size(); ++i) {
    if (text[i] != '$') {
      out += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '$') {
      out += '$';
      ++i;
    } else if (i + 1 < text.size() && text[i + 1] == '{') {
      const std::string::size_type close = closing_brace(text, i);
      if (close == std::string::npos) {
        why = "\"" + text.substr(i) + "\" has no closing \"}\"";
        return false;
      }
      std::string part;
      // In "${AB}" with i at 0, close is 4, so the body is the 2 characters from index 2.
      if (!expand_braced(text.substr(i + 2, close - i - 2), variables, part, why)) return false;
      out += part;
      i = close;
    } else if (i + 1 < text.size() && name_start(text[i + 1])) {
      std::string::size_type end = i + 1;
      while (end < text.size() && name_char(text[end])) ++end;
      const std::string* value = lookup(variables, text.substr(i + 1, end - i - 1));
      if (value) out += *value;
      // Steps back by one because the loop's own increment then lands on the first character after
      // the name.
      i = end - 1;
    } else {
      // A lone "$" stands for itself, as in the other compose runtimes.
      out += '$';
    }
  }
  return true;
}

// Entries are added to whatever out already holds, and a repeated name takes the last value. On
// failure, line is the 1-based number of the bad line and the entries read before it remain in
// out.
bool read_env_text(const std::string& text, Variables& out, int& line, std::string& why) {
  std::istringstream lines(text);
  std::string raw;
  line = 0;
  while (std::getline(lines, raw)) {
    ++line;
    // getline splits on "\n" only, so text with CRLF endings would otherwise leave a "\r" on each
    // line.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::string::size_type at = raw.find_first_not_of(" \t");
    if (at == std::string::npos || raw[at] == '#') continue;
    if (raw.compare(at, 7, "export ") == 0) at = raw.find_first_not_of(" \t", at + 7);
    const std::string::size_type equals = raw.find('=', at);
    std::string name = raw.substr(at, equals == std::string::npos ? std::string::npos : equals - at);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    bool valid = !name.empty() && name_start(name[0]);
    // Dots and dashes are accepted here but end a name in interpolate: "$A.B" reads A, and
    // "${A-B}" reads A with B as its default.
    for (char c : name) valid = valid && (name_char(c) || c == '.' || c == '-');
    if (!valid) {
      why = "\"" + raw + "\" is no NAME=VALUE line";
      return false;
    }
    // A bare name passes the check but adds no entry.
    if (equals == std::string::npos) continue;
    std::string rest = raw.substr(equals + 1);
    const std::string::size_type first = rest.find_first_not_of(" \t");
    rest = first == std::string::npos ? std::string() : rest.substr(first);
    std::string value;
    if (!rest.empty() && (rest[0] == '\'' || rest[0] == '"')) {
      const char quote = rest[0];
      std::string::size_type i = 1;
      for (; i < rest.size() && rest[i] != quote; ++i) {
        // Backslash escapes work only in double quotes: \n and \t become control characters, and
        // another escaped character stands for itself, so \" does not end the value.
        if (quote == '"' && rest[i] == '\\' && i + 1 < rest.size()) {
          const char next = rest[++i];
          value += next == 'n' ? '\n' : next == 't' ? '\t' : next;
        } else {
          value += rest[i];
        }
      }
      if (i >= rest.size()) {
        why = "the value of " + name + " has no closing quote";
        return false;
      }
    } else {
      // The "#" needs a space before it to start a comment, so "a#b" stays whole. Without one,
      // find gives npos and substr takes the rest.
      const std::string::size_type comment = rest.find(" #");
      value = rest.substr(0, comment);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    }
    out[name] = value;
  }
  return true;
}

// Sums number and unit pairs into nanoseconds: "1h30m" gives 3600000000000 + 1800000000000 =
// 5400000000000. Each number needs a unit, so "10" is refused, as are signs, spaces and fractions.
boost::optional<int64_t> parse_duration(const std::string& text) {
  static const struct {
    const char* unit;
    int64_t nanoseconds;
  } kUnits[] = {{"ns", 1},           {"us", 1000},          {"ms", 1000000},
                {"s", 1000000000},   {"m", 60000000000LL},  {"h", 3600000000000LL}};
  if (text.empty()) return boost::none;
  int64_t total = 0;
  std::string::size_type i = 0;
  while (i < text.size()) {
    const std::string::size_type digits = i;
    int64_t number = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      // Checked before multiplying, since signed overflow is undefined. The bound leaves room for
      // any next digit, at the price of refusing the last few values below the int64_t maximum.
      if (number > (std::numeric_limits<int64_t>::max() - 9) / 10) return boost::none;
      number = number * 10 + (text[i++] - '0');
    }
    if (i == digits) return boost::none;
    const std::string::size_type unit_start = i;
    while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
    const std::string unit = text.substr(unit_start, i - unit_start);
    bool known = false;
    for (const auto& entry : kUnits) {
      if (unit != entry.unit) continue;
      // Dividing the room left above total tests the product and the sum at once, without
      // computing either.
      if (number > (std::numeric_limits<int64_t>::max() - total) / entry.nanoseconds) return boost::none;
      total += number * entry.nanoseconds;
      known = true;
    }
    if (!known) return boost::none;
  }
  return total;
}

// Reads one whole number with an optional unit in either case, in powers of 1024: "64m" is 64 <<
// 20 = 67108864. Everything after the digits is taken as the unit, so "1.5g" and "64 m" are
// refused.
boost::optional<int64_t> parse_byte_size(const std::string& text) {
  std::string::size_type i = 0;
  int64_t number = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    if (number > (std::numeric_limits<int64_t>::max() - 9) / 10) return boost::none;
    number = number * 10 + (text[i++] - '0');
  }
  if (i == 0) return boost::none;
  std::string unit;
  for (; i < text.size(); ++i) unit += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
  int shift = 0;
  if (unit.empty() || unit == "b") {
    shift = 0;
  } else if (unit == "k" || unit == "kb") {
    shift = 10;
  } else if (unit == "m" || unit == "mb") {
    shift = 20;
  } else if (unit == "g" || unit == "gb") {
    shift = 30;
  } else {
    return boost::none;
  }
  // Shifting the maximum down gives the largest number that still fits after the shift up.
  if (number > (std::numeric_limits<int64_t>::max() >> shift)) return boost::none;
  return number << shift;
}

}  // namespace detail
}  // namespace vazivedereziv
