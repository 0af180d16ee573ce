// The one reading of a command's words against its option table.

#include <sstream>
#include <string>
#include <vector>

#include "vazctl.h"

namespace vazctl {

namespace {

// Splits list at blanks into options and each option at "|" into its spellings: "-f|--force" gives
// one option found under either.
void add_options(const char* list, bool valued, std::vector<OptionTable::Option>& options) {
  // A null list counts as empty; a std::string must not be made from a null pointer.
  std::istringstream words(list ? list : "");
  std::string entry;
  while (words >> entry) {
    OptionTable::Option option;
    option.valued = valued;
    std::string::size_type start = 0;
    for (;;) {
      const std::string::size_type bar = entry.find('|', start);
      // At the last spelling bar is npos, and substr() cuts the oversized length down to the end
      // of the entry.
      option.spellings.push_back(entry.substr(start, bar - start));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    options.push_back(option);
  }
}

// Records a flag as given, or as not given for "=false": the last one counts.
bool set_flag(const OptionTable::Option& option, const std::string& spelling, const std::string* text,
              Arguments& arguments, std::string& problem) {
  // A null text means that no "=" was given; an empty one, as in --force=, is refused below.
  if (!text || *text == "true") {
    arguments.flags.insert(option.name());
  } else if (*text == "false") {
    arguments.flags.erase(option.name());
  } else {
    problem = spelling + " takes no value (or true or false): " + *text;
    return false;
  }
  return true;
}

// After -e A=1 -e B=2, values holds B=2 while every_value holds both, in order.
void set_value(const OptionTable::Option& option, const std::string& value, Arguments& arguments) {
  arguments.values[option.name()] = value;
  arguments.every_value[option.name()].push_back(value);
}

// "-it", "-ewhat", "-e=what", "-ie what": single-letter options in one
// word; a valued one takes the rest of the word, or else the next word.
bool read_short_options(const OptionTable& table, const std::vector<std::string>& words, std::size_t& index,
                        Arguments& arguments, std::string& problem) {
  const std::string& word = words[index];
  for (std::size_t letter = 1; letter < word.size(); ++letter) {
    const std::string spelling = std::string("-") + word[letter];
    const OptionTable::Option* option = table.find(spelling);
    if (!option) {
      problem = "unknown option " + (word.size() == 2 ? word : spelling + " in " + word);
      return false;
    }
    if (!option->valued) {
      // "-it=false" sets i and turns t off; the text after "=" takes the rest of the word, so no
      // letter is read after it.
      if (letter + 1 < word.size() && word[letter + 1] == '=') {
        const std::string text = word.substr(letter + 2);
        return set_flag(*option, spelling, &text, arguments, problem);
      }
      set_flag(*option, spelling, nullptr, arguments, problem);
      continue;
    }
    std::string rest = word.substr(letter + 1);
    if (!rest.empty() && rest[0] == '=') rest.erase(0, 1);
    // Asks whether the word went on, not whether rest has text: "-e=" gives an empty value instead
    // of taking the next word.
    if (letter + 1 < word.size()) {
      set_value(*option, rest, arguments);
    } else if (index + 1 < words.size()) {
      // index is the caller's, so moving it on keeps the value from being read again as a word of
      // its own.
      set_value(*option, words[++index], arguments);
    } else {
      problem = spelling + " needs a value";
      return false;
    }
    return true;
  }
  return true;
}

}  // namespace

OptionTable::OptionTable(const char* flags, const char* valued) {
  add_options(flags, false, options_);
  add_options(valued, true, options_);
}

// Gives a pointer into the table, which must outlive its use. Spellings are compared whole and the
// first match wins, flags before valued options.
const OptionTable::Option* OptionTable::find(const std::string& spelling) const {
  for (const Option& option : options_) {
    for (const std::string& candidate : option.spellings) {
      if (candidate == spelling) return &option;
    }
  }
  return nullptr;
}

// Each spelling in the table leads to the name its values are filed under, once parse_arguments()
// has filled names; any other is looked up as it stands.
std::string Arguments::name_of(const std::string& spelling) const {
  const auto found = names.find(spelling);
  return found == names.end() ? spelling : found->second;
}

std::string Arguments::value(const std::string& option, const std::string& fallback) const {
  const auto found = values.find(name_of(option));
  return found == values.end() ? fallback : found->second;
}

std::vector<std::string> Arguments::all(const std::string& option) const {
  const auto found = every_value.find(name_of(option));
  return found == every_value.end() ? std::vector<std::string>() : found->second;
}

// On false, problem holds the message, and arguments may already hold what came before the bad
// word.
bool parse_arguments(const OptionTable& table, bool options_first, const std::vector<std::string>& words,
                     Arguments& arguments, std::string& problem) {
  for (const OptionTable::Option& option : table.options()) {
    for (const std::string& spelling : option.spellings) arguments.names[spelling] = option.name();
  }
  bool options_ended = false;
  for (std::size_t index = 0; index < words.size(); ++index) {
    const std::string& word = words[index];
    // With options_first the first operand ends the options: in "web ls -l", -l stays an operand.
    if (options_first && !arguments.operands.empty()) options_ended = true;
    // "-" alone is an operand (standard input), as is anything after "--".
    if (options_ended || word.size() < 2 || word[0] != '-') {
      arguments.operands.push_back(word);
      continue;
    }
    if (word == "--") {
      options_ended = true;
      continue;
    }
    const bool long_form = word[1] == '-';
    // Only a long word is split here, at its first "=": --opt=a=b has the value a=b. "-e=what"
    // stays whole, so it is not found as -e and goes on to read_short_options().
    const std::string::size_type equals = long_form ? word.find('=') : std::string::npos;
    const std::string spelling = word.substr(0, equals);
    const OptionTable::Option* option = table.find(spelling);
    if (!option && !long_form) {
      if (!read_short_options(table, words, index, arguments, problem)) return false;
      continue;
    }
    if (!option) {
      problem = "unknown option " + spelling;
      return false;
    }
    if (!option->valued) {
      const std::string text = equals == std::string::npos ? std::string() : word.substr(equals + 1);
      if (!set_flag(*option, spelling, equals == std::string::npos ? nullptr : &text, arguments, problem)) {
        return false;
      }
    } else if (equals != std::string::npos) {
      set_value(*option, word.substr(equals + 1), arguments);
    } else if (index + 1 < words.size()) {
      // The next word is taken whatever it looks like, even one that starts with "-".
      set_value(*option, words[++index], arguments);
    } else {
      problem = spelling + " needs a value";
      return false;
    }
  }
  return true;
}

}  // namespace vazctl
