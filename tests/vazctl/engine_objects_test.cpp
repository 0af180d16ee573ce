// The KEY=VALUE options and filters of the network and volume commands.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_objects.h"

namespace {

// A text is split at its first "=": b=x=y gives the key b and the value x=y. An empty value is
// allowed, while an empty key is refused even where bare keys are not.
TEST(EngineObjectOptions, PairsAndFilters) {
  struct Case {
    std::vector<std::string> texts;
    // Whether a text without "=" counts as a key with an empty value: tier is accepted with it and
    // refused without.
    bool bare_key;
    std::map<std::string, std::string> pairs;
    std::string problem;  // empty: accepted
  };
  const Case cases[] = {
      {{"a=1", "b=x=y", "c="}, false, {{"a", "1"}, {"b", "x=y"}, {"c", ""}}, ""},
      {{"a=1", "a=2"}, false, {{"a", "2"}}, ""},  // the last one counts, as with docker
      {{"tier"}, true, {{"tier", ""}}, ""},
      {{"tier"}, false, {}, "--opt tier: KEY=VALUE expected"},
      {{"=1"}, true, {}, "--opt =1: KEY=VALUE expected"},
      {{""}, true, {}, "--opt : KEY=VALUE expected"},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> pairs;
    std::string problem;
    EXPECT_EQ(c.problem.empty(), vazctl::parse_pairs(c.texts, "--opt", c.bare_key, pairs, problem)) << c.problem;
    EXPECT_EQ(c.problem, problem);
    // What a refused list leaves in pairs is not checked.
    if (c.problem.empty()) {
      EXPECT_EQ(c.pairs, pairs);
    }
  }

  EngineFilters filters;
  std::string problem;
  ASSERT_TRUE(vazctl::parse_filters({"label=app=web", "label=tier", "dangling=true"}, filters, problem));
  // Unlike the pairs, filters of one key add up: both label values are kept, in the order given.
  EXPECT_EQ((EngineFilters{{"dangling", {"true"}}, {"label", {"app=web", "tier"}}}), filters);
  EXPECT_FALSE(vazctl::parse_filters({"dangling"}, filters, problem));
  EXPECT_EQ("--filter dangling: KEY=VALUE expected", problem);
  EXPECT_FALSE(vazctl::parse_filters({"=x"}, filters, problem));
}

}  // namespace
