/*
 * Checks split_command(), which cuts a command text into words by shell-like quoting rules and
 * gives no list at all for a text it refuses. The tests describe each text as a SplitCase, and
 * expect_split() runs it and compares first whether there is a list, then the words. Fixed tables
 * cover the grammar and its escapes; a seeded random test then quotes and joins words and expects
 * the same words back. Cases do not depend on each other, so they can be added or reordered
 * freely.
 */
#include "vazivedereziv/split_command.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

typedef std::vector<std::string> Words;

struct SplitCase {
  std::string text;
  bool splits;  // false: no list at all
  // Left empty when splits is false, as no words are compared then.
  Words words;
};

// Shows bytes that a terminal would hide.
std::string visible(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // The bytes must be unsigned: 0xff as a signed char would be negative, and the shift below would
  // index outside the digits.
  for (unsigned char byte : text) {
    // The backslash is written as \x5c too, so that a "\x" in the shown text can only come from
    // this function.
    if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
      out += static_cast<char>(byte);
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  return out;
}

void expect_split(const SplitCase& c) {
  SCOPED_TRACE("text: " + visible(c.text));
  const boost::optional<Words> result = split_command(c.text);
  // A failed ASSERT leaves only this helper, so the caller's loop goes on with its next case.
  ASSERT_EQ(c.splits, static_cast<bool>(result));
  if (result) {
    EXPECT_EQ(c.words, *result);
  }
}

// The base that fails() fills with a text, not a case in itself: the empty text does split, into a
// list of no words.
const SplitCase kNoList = {"", false, {}};

SplitCase fails(const std::string& text) {
  SplitCase c = kNoList;
  c.text = text;
  return c;
}

TEST(SplitCommand, GrammarCases) {
  // An empty list and no list are different results: "" gives the first, a lone blank the second.
  // The texts are C++ literals, so a backslash meant for the splitter is written twice. In a
  // dollar quote \x takes exactly two hex digits: \x411 gives "A1", while \x4 stays as written.
  const std::vector<SplitCase> cases = {
      {"ls -l /tmp", true, {"ls", "-l", "/tmp"}},
      {"a\t   b", true, {"a", "b"}},
      {"", true, {}},
      fails(" a"),
      fails("a "),
      fails("a\t"),
      fails("   "),
      fails("\t"),
      // Pieces join into one word.
      {"ab\"c d\"'e'", true, {"abc de"}},
      {"''", true, {""}},
      {"\"\"", true, {""}},
      {"'' \"\" x", true, {"", "", "x"}},
      fails("--opt=value"),
      {"--opt\\=value", true, {"--opt=value"}},
      {"\"--opt=value\"", true, {"--opt=value"}},
      // Dollar quotes.
      {"$'a\\nb'", true, {"a\nb"}},
      {"$'\\x41'", true, {"A"}},
      {"$'\\x4'", true, {"\\x4"}},
      {"$'\\x411'", true, {"A1"}},
      {"$'\\x4g'", true, {"\\x4g"}},
      {"$'\\x'", true, {"\\x"}},
      {"$'\\xff\\xFe'", true, {"\xff\xfe"}},
      {"$'\\x00'", true, {std::string(1, '\0')}},
      {"$'\\q'", true, {"\\q"}},
      {"$'\\''", true, {"'"}},
      {"$'\\\\x41'", true, {"\\x41"}},
      {"$'a\"b'", true, {"a\"b"}},
      {"$''", true, {""}},
      {"x$'\\t'y", true, {"x\ty"}},
      {"a$'b'c", true, {"abc"}},
      fails("a$b"),
      fails("$"),
      fails("a$"),
      fails("$'abc"),
      fails("$'\\'"),
      // Double quotes.
      {"\"a\\nb\"", true, {"a\\nb"}},
      {"\"a\\\"b\"", true, {"a\"b"}},
      {"\"\\$\\\\\"", true, {"$\\"}},
      {"\"\\'\"", true, {"\\'"}},
      {"\"a\nb\t#;|&<>()=`$'\"", true, {"a\nb\t#;|&<>()=`$'"}},
      {"\"a\\\"", false, {}},
      fails("\"abc"),
      // Single quotes: no escapes, and no way to write a single quote inside.
      {"'a\\b'", true, {"a\\b"}},
      {"'a\"b $x'", true, {"a\"b $x"}},
      {"'it'\\''s'", true, {"it's"}},
      fails("'abc"),
      fails("'"),
      fails("'a''"),
      // Separators.
      {"a\\\nb", true, {"a", "b"}},
      {"a \\\n\tb", true, {"a", "b"}},
      {"a\\\n\\\nb", true, {"a", "b"}},
      fails("a\nb"),
      fails("\n"),
      fails("a\\\n"),
      fails("\\\na"),
      // Plain backslashes.
      {"a\\ b", true, {"a b"}},
      fails("a\\"),
      fails("\\"),
      fails("a\\tb"),
      fails("a\\\tb"),
      fails("\\n"),
      // Bytes above 0x7f are ordinary.
      {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac", true, {"\xc3\xa9t\xc3\xa9", "\xe2\x82\xac"}},
      {"\x80\xff", true, {"\x80\xff"}},
      {std::string("a\0b", 3), true, {std::string("a\0b", 3)}},
  };
  for (const SplitCase& c : cases) expect_split(c);
}

// Every special byte but blanks and quotes breaks an unquoted word; the same
// byte behind a backslash is the byte itself.
TEST(SplitCommand, SpecialBytesOutsideQuotes) {
  // The loop runs over a std::string because a bare literal would add its closing NUL, which is an
  // ordinary byte to the splitter.
  for (char special : std::string("#&();<=>`|$")) {
    const std::string byte(1, special);
    expect_split(fails("a" + byte + "b"));
    expect_split(fails(byte));
    expect_split({"a\\" + byte + "b", true, {"a" + byte + "b"}});
  }
}

TEST(SplitCommand, EscapeTables) {
  // Plain escapes, each yielding its second byte.
  for (char escaped : std::string(" #$&();<=>\"'\\`|")) {
    expect_split({std::string("\\") + escaped, true, {std::string(1, escaped)}});
  }
  // Only three escapes inside double quotes; any other stays two bytes.
  for (char escaped : std::string("\"\\$")) {
    expect_split({std::string("\"\\") + escaped + "\"", true, {std::string(1, escaped)}});
  }
  // \n in double quotes stays a backslash and an n. The backquote is in this list too, though a
  // POSIX shell would drop its backslash.
  for (char kept : std::string(" #&'()n`|xa")) {
    expect_split({std::string("\"\\") + kept + "\"", true, {std::string("\\") + kept}});
  }
  // Dollar-quote escapes.
  const std::vector<std::pair<char, char>> dollar = {
      {'"', '"'},  {'\'', '\''}, {'\\', '\\'}, {'a', '\a'}, {'b', '\b'}, {'e', '\x1b'},
      {'f', '\f'}, {'n', '\n'},  {'r', '\r'},  {'t', '\t'}, {'v', '\v'}};
  for (const auto& entry : dollar) {
    expect_split({std::string("$'\\") + entry.first + "'", true, {std::string(1, entry.second)}});
  }
  // The 0 and the c are here because octal and control escapes are not carried.
  for (char kept : std::string("$ #0cdz")) {
    expect_split({std::string("$'\\") + kept + "'", true, {std::string("\\") + kept}});
  }
}

// Joining arbitrary words (without single quotes) single-quoted, with blank
// separators, splits back into the same words.
TEST(SplitCommand, SingleQuotedWordsSplitBack) {
  // With a fixed seed, and plain remainders instead of library distributions, the same texts come
  // up on each run, so a failure can be repeated.
  std::mt19937 random(20240521u);
  const std::vector<std::string> pieces = {
      " ", "\t", "\n", "\\", "\"", "$", "#", "&", "(", ")", ";", "<", "=", ">", "`", "|",
      "\\\n", "$\"", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x90\xb3", "a", "Z", "0", "-"};
  const std::vector<std::string> separators = {" ", "\t", "\\\n"};
  for (int round = 0; round < 2000; ++round) {
    // One to six words of up to eight pieces each. A word of no pieces is written as '' and must
    // come back as an empty word.
    Words words(1 + random() % 6);
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::size_t length = random() % 9;
      for (std::size_t j = 0; j < length; ++j) {
        if (random() % 2 == 0) {
          words[i] += pieces[random() % pieces.size()];
        } else {
          char byte = static_cast<char>(random() % 256);
          // A single quote cannot be written inside single quotes; it would end the word early.
          if (byte == '\'') byte = 'q';
          words[i] += byte;
        }
      }
      // Separators go only between words, since a text that begins or ends with one is refused.
      if (i > 0) {
        const std::size_t count = 1 + random() % 3;
        for (std::size_t k = 0; k < count; ++k) text += separators[random() % separators.size()];
      }
      text += "'" + words[i] + "'";
    }
    expect_split({text, true, words});
    // Stops at the first bad round rather than reporting up to 2000 of them.
    if (HasFailure()) break;
  }
}

}  // namespace
