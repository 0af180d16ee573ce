// exec -it's detach keys: read as the docker command reads --detach-keys,
// and watched in the input without losing a byte that is not them.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acting.h"

namespace {

// After "ctrl-" a letter gives its place in the alphabet: p is the 16th, so ctrl-p reads as 0x10
// and ctrl-a as 0x01. A list with an empty entry, such as "ctrl-p," or ",x", is refused as a
// whole.
TEST(VazctlDetachKeys, ReadsTheDockerCommandsSyntax) {
  const struct {
    const char* text;
    const char* keys;  // nullptr: refused
    std::size_t size;
  } cases[] = {
      {"ctrl-p,ctrl-q", "\x10\x11", 2},
      {"CTRL-P,Ctrl-Q", "\x10\x11", 2},
      {"ctrl-a,x", "\x01x", 2},
      {"x", "x", 1},
      {"ctrl-@", "\0", 1},
      {"ctrl-[,ctrl-\\,ctrl-],ctrl-^,ctrl-_", "\x1b\x1c\x1d\x1e\x1f", 5},
      {"ctrl-z,ctrl-z", "\x1a\x1a", 2},
      {"", nullptr, 0},
      {"ctrl-", nullptr, 0},
      {"ctrl-pq", nullptr, 0},
      {"ctrl-1", nullptr, 0},
      {"ab", nullptr, 0},
      {"ctrl-p,", nullptr, 0},
      {",x", nullptr, 0},
      {"shift-a", nullptr, 0},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.text);
    // A marker, to show that a refused text leaves the caller's string as it was.
    std::string keys = "untouched";
    const bool read = vazctl::parse_detach_keys(entry.text, keys);
    EXPECT_EQ(read, entry.keys != nullptr);
    // Built with its size because ctrl-@ sends a NUL, at which a plain C string would end.
    EXPECT_EQ(keys, read ? std::string(entry.keys, entry.size) : "untouched");
  }
}

// With the keys aab and the input aaab, the third a breaks the match, but the last two can still
// begin a new one: one a is passed on and the b completes the keys.
TEST(VazctlDetachKeys, PassesOnWhatIsNotTheKeys) {
  const std::string p = "\x10";
  const std::string q = "\x11";
  const struct {
    const char* what;
    std::string keys;
    std::vector<std::string> reads;  // the input, read by read
    std::string passed;              // what reaches the session
    bool detached;
    std::string held;  // held back at the end
  } cases[] = {
      {"plain text", p + q, {"ls -l\r"}, "ls -l\r", false, ""},
      {"the keys in one read", p + q, {"ab" + p + q + "cd"}, "ab", true, ""},
      {"the keys split over two reads", p + q, {"ab" + p, q}, "ab", true, ""},
      {"a prefix, then another key", p + q, {p, "x"}, p + "x", false, ""},
      {"a prefix alone waits", p + q, {"a" + p}, "a", false, p},
      {"a prefix twice, then the second key", p + q, {p + p + q}, p, true, ""},
      {"the second key alone", p + q, {q + "x"}, q + "x", false, ""},
      {"a repeated key", "aab", {"aaab"}, "a", true, ""},
      {"a repeated key broken", "aab", {"aaxaab"}, "aax", true, ""},
      {"one key", "x", {"abc", "dxe"}, "abcd", true, ""},
      {"NUL", std::string(1, '\0'), {std::string("a\0", 2)}, "a", true, ""},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.what);
    vazctl::DetachKeys detach(entry.keys);
    // One object and one string serve all the reads of a case, since a prefix may end one read and
    // the second key begin the next.
    std::string passed;
    bool detached = false;
    for (const std::string& read : entry.reads) {
      if (detach.pass(read.data(), read.size(), passed)) {
        detached = true;
        break;
      }
    }
    EXPECT_EQ(passed, entry.passed);
    EXPECT_EQ(detached, entry.detached);
    EXPECT_EQ(detach.release(), entry.held);
    // Bytes held back are given out once; a second call has nothing left.
    EXPECT_EQ(detach.release(), "");
  }
}

}  // namespace
