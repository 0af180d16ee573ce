#ifndef VAZIVEDEREZIV_SRC_STACKS_COMPOSE_TEXT_H_
#define VAZIVEDEREZIV_SRC_STACKS_COMPOSE_TEXT_H_

#include <cstdint>
#include <map>
#include <string>

#include <boost/optional.hpp>

// The text-level rules of compose files: variable interpolation, ".env"
// files, durations and byte sizes.

namespace vazivedereziv {
namespace detail {

typedef std::map<std::string, std::string> Variables;

// text with ${VAR}, ${VAR:-default}, ${VAR-default}, ${VAR:?message},
// ${VAR?message}, ${VAR:+other}, ${VAR+other} and $VAR replaced from
// variables, and "$$" as "$". A default may itself hold variables. False,
// with why set, for a malformed reference or a ":?"/"?" whose variable is
// unset (or, for ":?", empty).
bool interpolate(const std::string& text, const Variables& variables, std::string& out,
                 std::string& why);

// Reads a ".env" or env_file text: NAME=VALUE lines, "#" comments, blank
// lines, an optional "export " before the name, values in single quotes
// (taken as they stand) or double quotes (with \n, \t, \\ and \" escapes);
// an unquoted value ends before " #". A line with a name alone (no "=")
// sets nothing. False, with the 1-based line and why, for a line that is
// none of these.
bool read_env_text(const std::string& text, Variables& out, int& line, std::string& why);

// A compose duration ("1m30s", "10s", "250ms", "1h", "2us") in nanoseconds.
boost::optional<int64_t> parse_duration(const std::string& text);
// A compose byte size: a whole number with an optional unit b, k/kb, m/mb,
// g/gb (powers of 1024, either case).
boost::optional<int64_t> parse_byte_size(const std::string& text);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_STACKS_COMPOSE_TEXT_H_
