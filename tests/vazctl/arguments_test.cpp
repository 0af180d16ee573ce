// Reading a command's words against its option table, as the docker
// command reads them.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vazctl.h"

namespace {

using vazctl::Arguments;
using vazctl::OptionTable;

// A command with aliases, a flag without one and a repeatable option.
const OptionTable kTable("-i|--interactive -t|--tty --json -f|--force",
                         "-e|--env -w|--workdir -u|--user --tail");

struct Case {
  std::vector<std::string> words;
  std::vector<std::string> operands;
  std::vector<std::string> flags;                             // names
  std::map<std::string, std::vector<std::string>> values;     // name -> every value, in order
  std::string problem;                                        // empty: accepted
};

const Case kCases[] = {
    {{"web"}, {"web"}, {}, {}, ""},
    {{"-i", "--tty", "web"}, {"web"}, {"--interactive", "--tty"}, {}, ""},
    // Combined short flags, either order.
    {{"-it", "web"}, {"web"}, {"--interactive", "--tty"}, {}, ""},
    {{"-ti", "web"}, {"web"}, {"--interactive", "--tty"}, {}, ""},
    // A valued letter last in a cluster takes the next word, or the rest.
    {{"-ie", "A=1", "web"}, {"web"}, {"--interactive"}, {{"--env", {"A=1"}}}, ""},
    {{"-eA=1", "web"}, {"web"}, {}, {{"--env", {"A=1"}}}, ""},
    {{"-e=A=1", "web"}, {"web"}, {}, {{"--env", {"A=1"}}}, ""},
    {{"-w/tmp", "web"}, {"web"}, {}, {{"--workdir", {"/tmp"}}}, ""},
    // Both spellings of one option keep their order; the last value counts.
    {{"-e", "A=1", "--env", "B=2", "--env=C=3", "-e", "D=4"},
     {},
     {},
     {{"--env", {"A=1", "B=2", "C=3", "D=4"}}},
     ""},
    {{"--workdir", "/a", "-w", "/b"}, {}, {}, {{"--workdir", {"/a", "/b"}}}, ""},
    {{"-u", "nobody", "--user=root"}, {}, {}, {{"--user", {"nobody", "root"}}}, ""},
    // A value may begin with a dash or be empty.
    {{"--tail", "-1"}, {}, {}, {{"--tail", {"-1"}}}, ""},
    {{"--workdir="}, {}, {}, {{"--workdir", {""}}}, ""},
    // Flags: "=true" and "=false", the last one counts.
    {{"-f", "--force=false"}, {}, {}, {}, ""},
    {{"--force=false", "-f"}, {}, {"--force"}, {}, ""},
    {{"--json=true"}, {}, {"--json"}, {}, ""},
    // "--" ends the options; "-" alone is an operand.
    {{"--", "-i", "x"}, {"-i", "x"}, {}, {}, ""},
    {{"-", "--json"}, {"-"}, {"--json"}, {}, ""},
    // Refusals.
    {{"--bogus"}, {}, {}, {}, "unknown option --bogus"},
    {{"--bogus=1"}, {}, {}, {}, "unknown option --bogus"},
    {{"-x"}, {}, {}, {}, "unknown option -x"},
    {{"-ix"}, {}, {}, {}, "unknown option -x in -ix"},
    {{"--env"}, {}, {}, {}, "--env needs a value"},
    {{"-ie"}, {}, {}, {}, "-e needs a value"},
    {{"-e"}, {}, {}, {}, "-e needs a value"},
    {{"--json=yes"}, {}, {}, {}, "--json takes no value (or true or false): yes"},
    // An undeclared long spelling of a short option is not guessed.
    {{"--i"}, {}, {}, {}, "unknown option --i"},
};

TEST(VazctlArguments, ReadsEveryFormAsTheDockerCommandDoes) {
  for (const Case& entry : kCases) {
    std::string words;
    for (const std::string& word : entry.words) words += " " + word;
    SCOPED_TRACE("words:" + words);
    Arguments arguments;
    std::string problem;
    const bool accepted = vazctl::parse_arguments(kTable, false, entry.words, arguments, problem);
    EXPECT_EQ(problem, entry.problem);
    EXPECT_EQ(accepted, entry.problem.empty());
    if (!accepted) continue;
    EXPECT_EQ(arguments.operands, entry.operands);
    EXPECT_EQ(std::vector<std::string>(arguments.flags.begin(), arguments.flags.end()),
              [&] {
                std::vector<std::string> sorted = entry.flags;
                std::sort(sorted.begin(), sorted.end());
                return sorted;
              }());
    EXPECT_EQ(arguments.every_value, entry.values);
    for (const auto& option : entry.values) {
      EXPECT_EQ(arguments.value(option.first), option.second.back());
    }
  }
}

TEST(VazctlArguments, AnySpellingLooksUpTheOption) {
  Arguments arguments;
  std::string problem;
  ASSERT_TRUE(vazctl::parse_arguments(kTable, false, {"-it", "-e", "A=1", "--env", "B=2", "-w", "/x"},
                                      arguments, problem))
      << problem;
  EXPECT_TRUE(arguments.has("-i"));
  EXPECT_TRUE(arguments.has("--interactive"));
  EXPECT_TRUE(arguments.has("-t"));
  EXPECT_FALSE(arguments.has("-f"));
  EXPECT_FALSE(arguments.has("--force"));
  EXPECT_EQ(arguments.all("-e"), (std::vector<std::string>{"A=1", "B=2"}));
  EXPECT_EQ(arguments.all("--env"), (std::vector<std::string>{"A=1", "B=2"}));
  EXPECT_EQ(arguments.value("-e"), "B=2");
  EXPECT_TRUE(arguments.given("-w"));
  EXPECT_EQ(arguments.value("--workdir"), "/x");
  EXPECT_FALSE(arguments.given("--user"));
  EXPECT_EQ(arguments.value("-u", "fallback"), "fallback");
  EXPECT_TRUE(arguments.all("--tail").empty());
}

// exec: the options end at the first operand, the rest is the command's.
TEST(VazctlArguments, OptionsFirstLeavesTheCommandLineAlone) {
  Arguments arguments;
  std::string problem;
  ASSERT_TRUE(vazctl::parse_arguments(kTable, true, {"-i", "-u", "nobody", "web", "ls", "-l", "--json", "--"},
                                      arguments, problem))
      << problem;
  EXPECT_EQ(arguments.operands, (std::vector<std::string>{"web", "ls", "-l", "--json", "--"}));
  EXPECT_TRUE(arguments.has("--interactive"));
  EXPECT_FALSE(arguments.has("--json"));
  EXPECT_EQ(arguments.value("--user"), "nobody");
}

// A row written with separate spellings ("-f --force") still reads: each
// spelling is an option of its own.
TEST(VazctlArguments, SeparateSpellingsStaySeparateOptions) {
  const OptionTable table("-f --force", "--since");
  Arguments arguments;
  std::string problem;
  ASSERT_TRUE(vazctl::parse_arguments(table, false, {"-f", "--since", "1h"}, arguments, problem)) << problem;
  EXPECT_TRUE(arguments.has("-f"));
  EXPECT_FALSE(arguments.has("--force"));
  EXPECT_EQ(arguments.value("--since"), "1h");
}

}  // namespace
