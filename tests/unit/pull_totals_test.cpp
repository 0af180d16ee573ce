// The pull's running total: right however many layers a pull has, exact
// past 2^64 and reported saturated there, and a 200 progress stream that
// is not kept in memory while it is read.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/unordered_map.hpp>

#include "support/fake_engine.h"
#include "support/heap.h"
#include "support/pull_events.h"
#include "vazivedereziv/image.h"

namespace {

using vaztest::Bar;
using vaztest::complete;
using vaztest::heap_in_use;
using vaztest::record;
using vaztest::recorded;
using vaztest::Reply;
using vaztest::Totals;
typedef std::vector<std::string> Texts;

constexpr uint64_t kMax = UINT64_MAX;

// The events here carry no text bar.
std::string downloading(const std::string& layer, uint64_t current, uint64_t total) {
  return vaztest::downloading(layer, current, total, Bar::left_out);
}

TEST(PullTotals, SumsPastTwoToTheSixtyFourSaturate) {
  struct Case {
    const char* what;
    Texts pieces;
    Totals totals;
  };
  const std::vector<Case> cases = {
      {"one layer at the largest total", {downloading("a", 1, kMax), complete("a")}, {1, kMax}},
      {"two layers past 2^64 stay at the largest total",
       {downloading("a", 100, kMax), downloading("b", 10, 20), complete("a"), complete("b")},
       {100, 110, kMax, kMax}},
      // The sum is kept exact beyond 64 bits: a layer that counts less
      // again brings it back to exactly the largest total, not below.
      {"back to the largest total after passing it",
       {downloading("a", 100, kMax), complete("a"), downloading("b", 5, 9), downloading("b", 0, 9)},
       {100, kMax, kMax, kMax}},
      {"an id that is not UTF-8 is not counted",
       {downloading("a", 5, 9), downloading(std::string(1, '\xff'), 7, 9),
        downloading(std::string(2, '\xff') + "0", 7, 9)},
       {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    recorded.clear();
    boost::unordered_map<std::string, uint64_t> layers;
    for (const std::string& piece : c.pieces) Image::on_pull_body_chunk_(piece, &record, layers);
    EXPECT_EQ(c.totals, recorded);
  }
}

// A caller's map that already holds counts is summed from what it holds.
TEST(PullTotals, AMapFilledBeforehandCountsWhatItHolds) {
  recorded.clear();
  boost::unordered_map<std::string, uint64_t> layers;
  layers["a"] = 1000;
  layers["b"] = 24;
  Image::on_pull_body_chunk_(downloading("c", 6, 10), &record, layers);
  Image::on_pull_body_chunk_(downloading("a", 10, 2000), &record, layers);
  EXPECT_EQ((Totals{1030, 40}), recorded);
}

// Each layer announced once, in a stream of 20,000 layers: every event
// reports the sum of all layers so far.
TEST(PullTotals, ManyLayersEachReportTheirRunningSum) {
  constexpr uint64_t kLayers = 20000;
  std::vector<std::string> events;
  for (uint64_t i = 1; i <= kLayers; ++i) events.push_back(downloading("layer" + std::to_string(i), i, i));
  vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
  engine.expect(Reply::chunked(200, events));
  recorded.clear();
  DockerError error{7, "untouched"};
  Image::pull("", Image::Name("app", "v1"), &record, error);
  EXPECT_EQ(7, error.code) << error.message;
  ASSERT_EQ(kLayers, recorded.size());
  for (uint64_t i = 1; i <= kLayers; ++i) {
    if (recorded[i - 1] != i * (i + 1) / 2) {
      ADD_FAILURE() << "after layer " << i << ": " << recorded[i - 1];
      break;
    }
  }
}

bool measuring = false;
long heap_at_start = 0;
long heap_peak = 0;
// From the first event on: by then the fake engine holds its copy of the
// reply, which is not the library's.
void measure(uint64_t) {
  if (!measuring) {
    measuring = true;
    heap_at_start = heap_in_use();
  }
  heap_peak = std::max(heap_peak, heap_in_use() - heap_at_start);
}

// A 3 MB stream of one layer's progress is read with the memory of a few
// events, not of the stream.
TEST(PullTotals, AStreamOfThreeMegabytesIsNotKept) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer keeps its own heap";
#endif
  std::vector<std::string> events;
  std::size_t bytes = 0;
  for (uint64_t i = 1; bytes < 3u * 1000 * 1000; ++i) {
    events.push_back(downloading("a", i, 1u << 30));
    bytes += events.back().size();
  }
  vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
  engine.expect(Reply::chunked(200, events));
  measuring = false;
  heap_peak = 0;
  DockerError error{7, "untouched"};
  Image::pull("", Image::Name("app", "v1"), &measure, error);
  EXPECT_EQ(7, error.code) << error.message;
  EXPECT_LT(heap_peak, 256 * 1024) << "of a stream of " << bytes << " bytes";
}

// The body of a refused pull is still the error's text.
TEST(PullTotals, TheBodyOfAnotherStatusIsKeptForTheRecord) {
  vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
  engine.expect(Reply::chunked(404, {R"({"message":"manifest )", R"(unknown"})"}));
  DockerError error{7, "untouched"};
  Image::pull("", Image::Name("app", "v1"), &record, error);
  EXPECT_EQ(404, error.code);
  EXPECT_EQ(R"({"message":"manifest unknown"})", error.message);
}

}  // namespace
