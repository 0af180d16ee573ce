// vazctl logs' output: gathered into 64 KiB blocks for a pipe or a file,
// written piece by piece on a terminal or when following, the two outputs
// kept in order, and nothing lost at the end.

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "block_output.h"

namespace {

using vazctl::BlockOutput;

constexpr std::size_t kBlock = BlockOutput::kBlock;

// One call to the writer: its descriptor and its length, without the bytes. The cases compare
// lists of these, so where the output was cut is checked as well as what it says.
struct Write {
  int fd;
  std::size_t size;
  bool operator==(const Write& other) const { return fd == other.fd && size == other.size; }
};

std::ostream& operator<<(std::ostream& out, const Write& write) {
  return out << "{" << write.fd << ", " << write.size << "}";
}

// What reached each descriptor, and every write in order.
struct Recorder {
  std::vector<Write> writes;
  // Indexed by the descriptor itself, so slots 1 and 2 are used and slot 0 stays empty.
  std::string bytes[3];
  bool reader_gone = false;

  // The lambda keeps a pointer to this recorder, and a BlockOutput may still write in its
  // destructor. So each test declares the recorder before the output, to have it destroyed last.
  BlockOutput::Writer writer() {
    return [this](int fd, const char* data, std::size_t size) {
      if (reader_gone) return false;
      writes.push_back({fd, size});
      bytes[fd].append(data, size);
      return true;
    };
  }
};

// A piece of size bytes for fd, its bytes telling where it came from.
struct Piece {
  int fd;
  std::size_t size;
};

std::string text_of(std::size_t index, std::size_t size) {
  std::string text(size, static_cast<char>('a' + index % 26));
  // The newline replaces the last letter rather than following it: size 101 gives 100 letters and
  // a newline, size 1 only the newline.
  if (size > 0) text.back() = '\n';
  return text;
}

// In the case of several blocks, 10 bytes wait already: 65526 of the big piece fill the first
// block, the next 131072 go out in one write, and the 10 left over wait for flush().
TEST(VazctlBlockOutput, WritesBlocksWhereNoOneWatches) {
  const struct {
    const char* label;
    bool follow;
    bool terminal;  // both descriptors
    std::vector<Piece> pieces;
    std::vector<Write> writes;  // once flushed
  } cases[] = {
      {"lines into a pipe: one write at the end", false, false, {{1, 101}, {1, 101}, {1, 101}}, {{1, 303}}},
      {"a log of many lines: 64 KiB blocks, then the rest", false, false,
       std::vector<Piece>(1000, Piece{1, 101}), {{1, kBlock}, {1, 101000 - kBlock}}},
      {"a piece of exactly one block", false, false, {{1, kBlock}}, {{1, kBlock}}},
      {"a piece of several blocks: the whole blocks at once", false, false,
       {{1, 10}, {1, 3 * kBlock}}, {{1, kBlock}, {1, 2 * kBlock}, {1, 10}}},
      {"the other output first writes what was gathered", false, false,
       {{1, 50}, {1, 50}, {2, 30}, {1, 20}}, {{1, 100}, {2, 30}, {1, 20}}},
      {"empty pieces write nothing", false, false, {{1, 0}, {2, 0}}, {}},
      {"following: every piece as it comes", true, false, {{1, 101}, {1, 101}, {2, 7}},
       {{1, 101}, {1, 101}, {2, 7}}},
      {"a terminal: every piece as it comes", false, true, {{1, 101}, {1, 101}}, {{1, 101}, {1, 101}}},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    std::string expected[3];
    {
      // The output dies with this inner scope, before the lists are compared, so a second write of
      // the same bytes by its destructor would show.
      BlockOutput output(c.follow, recorder.writer(), [&c](int) { return c.terminal; });
      for (std::size_t i = 0; i < c.pieces.size(); ++i) {
        const std::string text = text_of(i, c.pieces[i].size);
        expected[c.pieces[i].fd] += text;
        ASSERT_TRUE(output.write(c.pieces[i].fd, text.data(), text.size())) << c.label;
      }
      ASSERT_TRUE(output.flush()) << c.label;
    }
    EXPECT_EQ(recorder.writes, c.writes) << c.label;
    EXPECT_EQ(recorder.bytes[1], expected[1]) << c.label;
    EXPECT_EQ(recorder.bytes[2], expected[2]) << c.label;
  }
}

TEST(VazctlBlockOutput, AskedPerDescriptorWhetherItIsATerminal) {
  // Standard output on a terminal, standard error into a file.
  Recorder recorder;
  BlockOutput output(false, recorder.writer(), [](int fd) { return fd == 1; });
  ASSERT_TRUE(output.write(1, "o1\n", 3));
  EXPECT_EQ(recorder.writes, (std::vector<Write>{{1, 3}}));
  ASSERT_TRUE(output.write(2, "e1\n", 3));
  ASSERT_TRUE(output.write(2, "e2\n", 3));
  EXPECT_EQ(recorder.writes, (std::vector<Write>{{1, 3}})) << "standard error gathered";
  // A piece for the terminal is not gathered, yet it still pushes out the 6 bytes waiting for
  // descriptor 2, or o2 would overtake e1 and e2.
  ASSERT_TRUE(output.write(1, "o2\n", 3));
  EXPECT_EQ(recorder.writes, (std::vector<Write>{{1, 3}, {2, 6}, {1, 3}})) << "in the order written";
}

TEST(VazctlBlockOutput, WritesTheRestWhenDestroyed) {
  Recorder recorder;
  {
    BlockOutput output(false, recorder.writer(), [](int) { return false; });
    ASSERT_TRUE(output.write(1, "last\n", 5));
    EXPECT_TRUE(recorder.writes.empty());
  }
  EXPECT_EQ(recorder.bytes[1], "last\n");
}

TEST(VazctlBlockOutput, TellsWhenTheReaderIsGone) {
  Recorder recorder;
  BlockOutput output(false, recorder.writer(), [](int) { return false; });
  const std::string block(kBlock, 'x');
  ASSERT_TRUE(output.write(1, "x", 1));
  recorder.reader_gone = true;
  // The 1 byte waiting and 65535 of these make a full block, and the flush() inside write() hands
  // back the writer's refusal.
  EXPECT_FALSE(output.write(1, block.data(), block.size())) << "the block that filled up";
  // This small piece is only gathered, so write() itself succeeds; it is flush() that meets the
  // refusal.
  EXPECT_FALSE(output.write(2, "e\n", 2) && output.flush());
}

}  // namespace
