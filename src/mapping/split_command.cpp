#include "vazivedereziv/split_command.h"

#include "mapping/split_command.h"

#include <exception>
#include <string>
#include <vector>

#include <boost/phoenix/core.hpp>
#include <boost/phoenix/object/static_cast.hpp>
#include <boost/phoenix/operator.hpp>
#include <boost/phoenix/stl/container.hpp>
#include <boost/spirit/include/qi.hpp>

namespace vazivedereziv {
namespace detail {
namespace {

namespace qi = boost::spirit::qi;
namespace phx = boost::phoenix;

typedef std::string::const_iterator Iterator;
typedef qi::rule<Iterator, std::string()> PieceRule;

// A table of two-byte escapes, each yielding one byte. qi::symbols takes the
// longest entry that matches.
struct EscapeTable : qi::symbols<char, char> {
  // entries: the bytes that may follow the backslash; each yields itself
  // unless yields gives another byte at the same position.
  EscapeTable(const char* entries, const char* yields) {
    for (const char* entry = entries; *entry != '\0'; ++entry) {
      const char text[3] = {'\\', *entry, '\0'};
      add(text, yields[entry - entries]);
    }
  }
};

// Bytes that end an unquoted stretch of a word.
const char kSpecials[] = "\t\n \"#$&'();<=>\\`|";

struct CommandGrammar : qi::grammar<Iterator, std::vector<std::string>()> {
  CommandGrammar()
      : CommandGrammar::base_type(command),
        plain_escapes(" #$&();<=>\"'\\`|", " #$&();<=>\"'\\`|"),
        double_quote_escapes("\"\\$", "\"\\$"),
        dollar_quote_escapes("\"'\\abefnrtv", "\"'\\\a\b\x1b\f\n\r\t\v") {
    using qi::_1;
    using qi::_val;
    using qi::char_;
    using qi::lit;

    // $'...': C-like escapes and \xHH. A backslash starting neither is a
    // plain byte, and the bytes after it are read on their own.
    dollar_quoted = lit("$'") >>
                    *(dollar_quote_escapes[_val += _1] |
                      (lit("\\x") >> hex_byte)[_val += phx::static_cast_<char>(_1)] |
                      (~char_('\''))[_val += _1]) >>
                    lit('\'');

    double_quoted = lit('"') >> *(double_quote_escapes[_val += _1] | (~char_('"'))[_val += _1]) >>
                    lit('"');

    plain = +(plain_escapes[_val += _1] | (~char_(kSpecials))[_val += _1]);

    // The single-quoted piece takes its bytes verbatim; it stays inline.
    word = +(dollar_quoted[_val += _1] |
             qi::as_string[lit('\'') >> *~char_('\'') >> lit('\'')][_val += _1] |
             double_quoted[_val += _1] | plain[_val += _1]);

    // The list parser consumes a separator only together with the word after
    // it, so blanks at the end are left over and the whole match fails.
    command = -(word[phx::push_back(_val, _1)] % +(lit(' ') | lit('\t') | lit("\\\n")));
  }

  EscapeTable plain_escapes;
  EscapeTable double_quote_escapes;
  EscapeTable dollar_quote_escapes;
  qi::uint_parser<unsigned char, 16, 2, 2> hex_byte;
  qi::rule<Iterator, std::vector<std::string>()> command;
  PieceRule word;
  PieceRule plain;
  PieceRule double_quoted;
  PieceRule dollar_quoted;
};

}  // namespace
}  // namespace detail
}  // namespace vazivedereziv

namespace vazivedereziv {
namespace detail {

boost::optional<std::vector<std::string>> split_command_at(const std::string& text,
                                                           std::string::size_type& stop) {
  stop = 0;
  try {
    const CommandGrammar grammar;
    std::vector<std::string> words;
    std::string::const_iterator position = text.begin();
    const bool matched = boost::spirit::qi::parse(position, text.end(), grammar, words);
    stop = static_cast<std::string::size_type>(position - text.begin());
    if (!matched || position != text.end()) return boost::none;
    return words;
  } catch (const std::exception&) {
    return boost::none;
  }
}

std::string split_failure(const std::string& text) {
  std::string::size_type stop = 0;
  if (split_command_at(text, stop)) return std::string();
  // The match ends after the last whole word; what stopped it is the first
  // byte after the blanks that follow.
  std::string::size_type at = stop;
  while (at < text.size()) {
    if (text[at] == ' ' || text[at] == '\t') {
      ++at;
    } else if (text.compare(at, 2, "\\\n") == 0) {
      at += 2;
    } else {
      break;
    }
  }
  if (at == text.size()) {
    return stop == 0 ? "at byte 1: it holds only blanks"
                     : "at byte " + std::to_string(stop + 1) +
                           ": blanks after the last word (remove them)";
  }
  if (stop == 0 && at > 0) return "at byte 1: blanks before the first word (remove them)";

  const std::string where = "at byte " + std::to_string(at + 1) + ": ";
  const char c = text[at];
  const std::string shown(1, c);
  switch (c) {
    case '\'':
      return where + "this single quote is never closed";
    case '"':
      return where + "this double quote is never closed";
    case '$':
      if (text.compare(at, 2, "$'") == 0) return where + "this $' quote is never closed";
      return where +
             "\"$\" must be quoted: nothing is expanded, since no shell runs the command "
             "(write \\$ for a dollar sign, or put the word in single quotes)";
    case '\\':
      if (at + 1 == text.size()) return where + "a backslash ends the command";
      return where + "the backslash escapes nothing here (write \\\\ for a backslash, " +
             "or put the word in single quotes)";
    case '\n':
      return where + "a line break between words needs a backslash before it";
    default:
      return where + "\"" + shown + "\" must be quoted (write \\" + shown +
             ", or put the word in quotes: '...')";
  }
}

}  // namespace detail
}  // namespace vazivedereziv

boost::optional<std::vector<std::string>> split_command(const std::string& text) {
  std::string::size_type stop = 0;
  return vazivedereziv::detail::split_command_at(text, stop);
}
