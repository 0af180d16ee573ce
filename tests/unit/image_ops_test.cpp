// Image operations against the scripted fake engine: the exact requests,
// the listing and its order, inspection and load, and pulls with their
// progress streams, including the failures a real engine rarely produces.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/optional.hpp>
#include <boost/unordered_map.hpp>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "support/fake_engine.h"
#include "support/log_capture.h"
#include "support/pull_events.h"
#include "vazivedereziv/image.h"

namespace {

using vaztest::downloading;
using vaztest::event;
using vaztest::record;
using vaztest::recorded;
using vaztest::Reply;
using vaztest::Totals;
typedef std::vector<std::string> Texts;

// This ends the expected text of each request compared in these tests. Content-Length is 0 for the
// POST of a pull too, since its parameters travel in the query and not in a body.
const char kTail[] = "Host: localhost\r\nContent-Length: 0\r\n\r\n";
// The record's text when the engine closes without a reply.
const char kNoReply[] = "the Docker Engine closed the connection before its reply was complete";

// The request as sent, its path after the API version.
std::string request(const std::string& method, const std::string& target) {
  return method + " " + vaztest::kApiPrefix + target + " HTTP/1.1\r\n" + kTail;
}

// An error record that a successful operation must leave as it is.
DockerError untouched() {
  // The code 777 is none that an operation in these tests reports, so finding it afterwards proves
  // that the record was not written, not even with a success status such as 200.
  DockerError error;
  error.code = 777;
  error.message = "untouched";
  return error;
}

// A global counter, because throwing is a plain function without state of its own. The tests that
// use it set it to 0 first, so that they do not depend on which test ran before.
int throwing_calls = 0;
void throwing(uint64_t) {
  ++throwing_calls;
  throw std::runtime_error("the caller's display failed");
}

// Each test gets a fake engine of its own, so queued replies, received requests and the connection
// count start afresh. A test queues a reply with expect before it runs the operation that consumes
// it, and then compares requests() with what should have been sent.
class ImageOps : public ::testing::Test {
 protected:
  // The totals that the record callback collects are shared by the whole program, so they are
  // emptied here. Tests that pull more than once must empty them again between pulls, which
  // pull_with does.
  ImageOps() : engine_(new vaztest::FakeEngine(VAZTEST_FAKE_SOCKET)) { recorded.clear(); }

  vaztest::FakeEngine& engine() { return *engine_; }

  std::unique_ptr<vaztest::FakeEngine> engine_;
};

// ---------------------------------------------------------------- listing

struct Entry {
  std::string id;
  std::string repository;
  Texts tags;
};

// Keeps just the three fields that the tables spell out. Digests are left out here, so a test that
// cares about them has to compare them on the descriptions themselves.
std::vector<Entry> entries_of(const std::vector<Image::Description>& list) {
  std::vector<Entry> entries;
  for (const Image::Description& d : list) entries.push_back({d.id, d.repository, d.tags});
  return entries;
}

// The size check comes first because the loop indexes both lists by the length of the expected
// one. A failed ASSERT leaves this function only: the calling test goes on, so it must not rely on
// the sizes being equal afterwards.
void expect_entries(const std::vector<Entry>& expected, const std::vector<Entry>& actual) {
  ASSERT_EQ(expected.size(), actual.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(expected[i].id, actual[i].id);
    EXPECT_EQ(expected[i].repository, actual[i].repository);
    EXPECT_EQ(expected[i].tags, actual[i].tags);
  }
}

// Each repository of an image becomes one entry that holds all of that image's tags in it. An
// image with tags in two repositories therefore appears twice, with the same id.
TEST_F(ImageOps, ListReadsRepoTagsIntoSortedEntries) {
  struct Case {
    const char* label;
    std::string body;
    std::vector<Entry> expected;
  };
  // The tag starts after the last colon, provided that colon follows the last slash:
  // "reg:5000/app:1.0" splits into "reg:5000/app" and "1.0", while "reg:5000/app" has no tag. Such
  // an entry stops the reading of that image's RepoTags, so "s:2" and "b:2" are dropped, but the
  // next image is read as usual. Entries are ordered by repository first and then by tag range.
  // Tags compare as bytes, which puts "B" before "a10" and "a10" before "a9".
  const std::vector<Case> cases = {
      {"no images", "[]", {}},
      {"one image in two repositories",
       R"([{"Id":"sha256:u","RepoTags":["ubuntu:latest","ubuntu:14.04","myrepo/ubuntu:beta"]}])",
       {{"sha256:u", "myrepo/ubuntu", {"beta"}}, {"sha256:u", "ubuntu", {"14.04", "latest"}}}},
      // Untagged images are listed under the empty repository with no tags,
      // as the docker command shows "<none>:<none>".
      {"untagged placeholder",
       R"([{"Id":"sha256:n","RepoTags":["<none>:<none>"],"RepoDigests":["<none>@<none>"]}])",
       {{"sha256:n", "", {}}}},
      {"RepoTags missing, null, empty",
       R"([{"Id":"sha256:1"},{"Id":"sha256:2","RepoTags":null},{"Id":"sha256:3","RepoTags":[]},
           {"Id":"sha256:4","RepoTags":["kept:1"]}])",
       {{"sha256:1", "", {}}, {"sha256:2", "", {}}, {"sha256:3", "", {}}, {"sha256:4", "kept", {"1"}}}},
      {"a registry with a port keeps its colon",
       R"([{"Id":"sha256:r","RepoTags":["reg:5000/app:1.0","reg:5000/app:2.0"]}])",
       {{"sha256:r", "reg:5000/app", {"1.0", "2.0"}}}},
      {"a colon only before the last slash is no tag",
       R"([{"Id":"sha256:s","RepoTags":["s:1","reg:5000/app","s:2"]}])",
       {{"sha256:s", "s", {"1"}}}},
      {"an entry without colon ends the image's tags",
       R"([{"Id":"sha256:p","RepoTags":["a:1","plain","b:2"]},
           {"Id":"sha256:q","RepoTags":["c:3"]}])",
       {{"sha256:p", "a", {"1"}}, {"sha256:q", "c", {"3"}}}},
      {"tags in byte order", R"([{"Id":"sha256:t","RepoTags":["x:b","x:a9","x:B","x:a10"]}])",
       {{"sha256:t", "x", {"B", "a10", "a9", "b"}}}},
      {"images of one repository by tag range",
       R"([{"Id":"sha256:new","RepoTags":["app:3.0"]},
           {"Id":"sha256:old","RepoTags":["app:2.0","app:1.0"]}])",
       {{"sha256:old", "app", {"1.0", "2.0"}}, {"sha256:new", "app", {"3.0"}}}},
      {"repositories ascending whatever the tags",
       R"([{"Id":"sha256:b","RepoTags":["b:1"]},{"Id":"sha256:a","RepoTags":["a:9"]}])",
       {{"sha256:a", "a", {"9"}}, {"sha256:b", "b", {"1"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    engine().expect(Reply::with_status(200, c.body));
    DockerError error = untouched();
    // The error record is passed in already filled, so the two checks below would notice a list
    // that resets it on success.
    expect_entries(c.expected, entries_of(Image::list(error)));
    EXPECT_EQ(777, error.code);
    EXPECT_EQ("untouched", error.message);
  }
  // Checked once after the loop, because the engine gathers the requests of all cases. Equal
  // counts also show that no case sent a second request.
  const Texts sent = engine().requests();
  ASSERT_EQ(cases.size(), sent.size());
  for (const std::string& bytes : sent) EXPECT_EQ(request("GET", "/images/json"), bytes);
}

TEST_F(ImageOps, ListKeepsDigestsApartFromTags) {
  struct Case {
    const char* label;
    std::string body;
    std::vector<Entry> expected;
    // Runs parallel to expected: digests[i] belongs to the i-th entry in sorted order, not to the
    // i-th image of the body.
    std::vector<Texts> digests;  // of each entry
  };
  // A digest is matched to its entry by the repository before the "@". In the last case app gets
  // both of its digests in sorted order, other has none and stays empty, and third has a digest
  // but no tag, so it gets an entry of its own with an empty tag list.
  const std::vector<Case> cases = {
      // Docker: pulled by digest, the image has no tag and one digest.
      {"docker, pulled by digest",
       R"([{"Id":"sha256:d","RepoTags":[],"RepoDigests":["127.0.0.1:5000/app@sha256:00ff"]}])",
       {{"sha256:d", "127.0.0.1:5000/app", {}}},
       {{"sha256:00ff"}}},
      // Podman lists the digest reference among the tags: never split into
      // repository "REPO@sha256" and tag "HEX".
      {"podman, pulled by digest",
       R"([{"Id":"sha256:p","RepoTags":["127.0.0.1:5000/app@sha256:00ff"],
            "RepoDigests":["127.0.0.1:5000/app@sha256:00ff"]}])",
       {{"sha256:p", "127.0.0.1:5000/app", {}}},
       {{"sha256:00ff"}}},
      {"tagged, with its digests beside the tags",
       R"([{"Id":"sha256:t","RepoTags":["app:2","app:1","other:x"],
            "RepoDigests":["app@sha256:bb","app@sha256:aa","third@sha256:cc"]}])",
       {{"sha256:t", "app", {"1", "2"}}, {"sha256:t", "other", {"x"}}, {"sha256:t", "third", {}}},
       {{"sha256:aa", "sha256:bb"}, {}, {"sha256:cc"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    engine().expect(Reply::with_status(200, c.body));
    DockerError error = untouched();
    const std::vector<Image::Description> list = Image::list(error);
    expect_entries(c.expected, entries_of(list));
    // Fatal, because the loop below indexes the digests by the length of the list, and a failure
    // inside expect_entries does not end this test.
    ASSERT_EQ(c.digests.size(), list.size());
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(c.digests[i], list[i].digests) << i;
    EXPECT_EQ(777, error.code);
  }
  // All images, intermediate ones included, on request.
  engine().expect(Reply::with_status(200, "[]"));
  // The option must add "?all=1" to the path. The listings above ran without options and the other
  // test pins their path to "/images/json", so intermediate images are left out by default.
  Image::ListOptions all;
  all.all = true;
  EXPECT_TRUE(Image::list(all).empty());
  const Texts sent = engine().requests();
  ASSERT_EQ(cases.size() + 1, sent.size());
  EXPECT_EQ(request("GET", "/images/json?all=1"), sent.back());
}

TEST_F(ImageOps, ListSortsLongListsByTagRange) {
  // Enough entries for the sort to go past its small-range path: 60 images
  // of one repository, each with a tag range of its own, listed shuffled.
  std::vector<Entry> expected;
  std::vector<std::string> images;
  for (int n = 0; n < 60; ++n) {
    char low[8];
    char high[8];
    // Zero padding makes byte order agree with number order. Image 0 gets 000 and 001, image 59
    // gets 118 and 119, so the ranges never overlap and exactly one order is right. The ids are
    // not padded: by id, "sha256:10" would come before "sha256:2", so the expected order can come
    // from the tags alone.
    std::snprintf(low, sizeof low, "%03d", 2 * n);
    std::snprintf(high, sizeof high, "%03d", 2 * n + 1);
    const std::string id = "sha256:" + std::to_string(n);
    expected.push_back({id, "app", {low, high}});
    // The higher tag is written first, so the tags within one image need sorting as well as the
    // images.
    images.push_back(R"({"Id":")" + id + R"(","RepoTags":["app:)" + high + R"(","app:)" + low +
                     "\"]}");
  }
  std::string body = "[";
  for (size_t i = 0; i < images.size(); ++i) {
    if (i > 0) body += ",";
    // 37 and 60 have no common factor, so i * 37 modulo 60 visits each image exactly once, in the
    // order 0, 37, 14, 51 and so on. If the number of images changes, it must still share no
    // factor with 37, or some images would be repeated and others left out.
    body += images[(i * 37) % images.size()];
  }
  body += "]";
  engine().expect(Reply::with_status(200, body));
  expect_entries(expected, entries_of(Image::list()));
}

TEST_F(ImageOps, ListGroupsRepositoriesEvenWhenTagRangesInterleave) {
  // Interleaving ranges are unordered; the sort must still group the
  // repositories and stay inside the list.
  std::string body = "[";
  for (int n = 0; n < 90; ++n) {
    if (n > 0) body += ",";
    // Cycles through c, b, a, so each repository gets 30 images and neighbours in the body always
    // belong to different ones, in descending order.
    const std::string repository = std::string(1, static_cast<char>('c' - n % 3));
    // The two tags run through cycles of 7 and 11, so the ranges within a repository overlap:
    // images 0 and 6 of "c" span 0 to 3 and 6 to 9, while image 12 spans 4 to 5 and image 9 has
    // "12" and "2". For n = 66 both tags are "3", which must still give one entry.
    body += R"({"Id":"sha256:)" + std::to_string(n) + R"(","RepoTags":[")" + repository + ":" +
            std::to_string(n % 7) + "\",\"" + repository + ":" + std::to_string(n % 11 + 3) +
            "\"]}";
  }
  body += "]";
  engine().expect(Reply::with_status(200, body));
  const std::vector<Image::Description> list = Image::list();
  // Both tags of an image lie in one repository, so 90 images make 90 entries. A sort that lost or
  // doubled an entry by running past the ends would show here or in the order below.
  ASSERT_EQ(90u, list.size());
  for (size_t i = 1; i < list.size(); ++i) {
    // Only the repositories are compared, since overlapping tag ranges have no defined order among
    // themselves. Neighbours that never descend are enough to prove that each repository stands in
    // one block.
    EXPECT_LE(list[i - 1].repository, list[i].repository) << "at " << i;
  }
}

TEST_F(ImageOps, ListFailuresFillTheRecord) {
  struct Case {
    const char* label;
    Reply reply;
    uint16_t code;
    std::string message;
  };
  // The code tells the kind of failure: the engine's own status when it refuses, 599 when a 200
  // reply cannot be used, and 0 when no complete reply came. In the first two kinds the message is
  // the body exactly as received, so a caller can see what the engine said.
  const std::vector<Case> cases = {
      {"engine error", Reply::with_status(500, R"({"message":"boom"})"), 500,
       R"({"message":"boom"})"},
      {"body not JSON", Reply::with_status(200, "[{\"Id\":"), 599, "[{\"Id\":"},
      {"no reply", Reply::raw("").close_after(0), 0, kNoReply},
      // Replies of another shape than the engine's: nothing to list, and
      // never an exception.
      {"element that is not an object", Reply::with_status(200, "[1]"), 599, "[1]"},
      {"Id that is not a string", Reply::with_status(200, R"([{"Id":{}}])"), 599, R"([{"Id":{}}])"},
      {"an object, not a list", Reply::with_status(200, R"({"x":1})"), 599, R"({"x":1})"},
      {"null", Reply::with_status(200, "null"), 599, "null"},
      {"RepoTags not a list", Reply::with_status(200, R"([{"Id":"a","RepoTags":"a:1"}])"), 599,
       R"([{"Id":"a","RepoTags":"a:1"}])"},
      {"a tag that is not text", Reply::with_status(200, R"([{"Id":"a","RepoTags":[{}]}])"), 599,
       R"([{"Id":"a","RepoTags":[{}]}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The case without a reply ends its connection, so the case after it succeeds in reaching the
    // engine only over a new one.
    engine().expect(c.reply);
    DockerError error = untouched();
    EXPECT_TRUE(Image::list(error).empty());
    EXPECT_EQ(c.code, error.code);
    EXPECT_EQ(c.message, error.message);
  }
}

// ---------------------------------------------------------------- inspect and load

TEST_F(ImageOps, InspectPutsTheNameIntoThePath) {
  struct Case {
    std::string repository;
    std::string tag;
    std::string target;
  };
  // Slashes and colons in the repository stay as they are, because they structure the path, while
  // other reserved characters are escaped. A line break in the name becomes %0d%0a and so cannot
  // end the request line. An empty tag still leaves its colon: "ubuntu" gives "ubuntu:".
  const std::vector<Case> cases = {
      {"ubuntu", "14.04", "/images/ubuntu:14.04/json"},
      {"ubuntu", "", "/images/ubuntu:/json"},
      {"user/app", "1.0", "/images/user/app:1.0/json"},
      {"reg:5000/user/app", "v1", "/images/reg:5000/user/app:v1/json"},
      {"we?rd", "1 0#%", "/images/we%3frd:1%200%23%25/json"},
      {"a\r\nX-Injected: 1", "t", "/images/a%0d%0aX-Injected:%201:t/json"},
      {"caf\xc3\xa9", "~a_b-c.d", "/images/caf%c3%a9:~a_b-c.d/json"},
      {"", "", "/images/:/json"},
  };
  for (const Case& c : cases) {
    engine().expect(Reply::with_status(200, R"({"Id":"sha256:x"})"));
    EXPECT_EQ("sha256:x", Image::inspect(Image::Name(c.repository, c.tag))["Id"].asString());
  }
  const Texts sent = engine().requests();
  ASSERT_EQ(cases.size(), sent.size());
  // Requests are compared by position, which works because each inspection sends exactly one
  // request and the cases run in order.
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(request("GET", cases[i].target), sent[i]);
}

TEST_F(ImageOps, InspectAndLoadByDigestAndShortId) {
  struct Case {
    std::string image;
    std::string target;
  };
  // Here the image is a single string, used whole as one path part: no colon or tag is added to
  // it. The "@" before a digest stays unescaped, while "?" must be escaped or it would start the
  // query.
  const std::vector<Case> cases = {
      {"busybox@sha256:0123", "/images/busybox@sha256:0123/json"},
      {"127.0.0.1:5000/app@sha256:0123", "/images/127.0.0.1:5000/app@sha256:0123/json"},
      {"0123456789ab", "/images/0123456789ab/json"},
      {"sha256:0123456789ab", "/images/sha256:0123456789ab/json"},
      {"a?b", "/images/a%3fb/json"},
  };
  for (const Case& c : cases) {
    // The reply is queued twice per case, once for inspect and once for load, because each of them
    // makes its own request. That is why the requests of case i are found at 2 * i and 2 * i + 1
    // below.
    engine().expect(Reply::with_status(200, R"({"Id":"sha256:x"})"));
    EXPECT_EQ("sha256:x", Image::inspect(c.image)["Id"].asString());
    engine().expect(Reply::with_status(200, R"({"Id":"sha256:x"})"));
    const boost::shared_ptr<Image> image = Image::load(c.image);
    ASSERT_TRUE(image);
    EXPECT_EQ("sha256:x", image->id);
  }
  // A name holding a digest in place of its tag.
  engine().expect(Reply::with_status(200, R"({"Id":"sha256:x"})"));
  // The digest is joined to the repository with "@" and not with the ":" used for a tag, as the
  // last request checked below shows.
  Image::inspect(Image::Name("busybox", "sha256:0123"));
  const Texts sent = engine().requests();
  ASSERT_EQ(cases.size() * 2 + 1, sent.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(request("GET", cases[i].target), sent[2 * i]);
    EXPECT_EQ(request("GET", cases[i].target), sent[2 * i + 1]);
  }
  EXPECT_EQ(request("GET", "/images/busybox@sha256:0123/json"), sent.back());
}

TEST_F(ImageOps, LoadBuildsTheRecordOrReportsWhy) {
  struct Case {
    const char* label;
    Reply reply;
    bool loaded;
    uint16_t code;  // 777: untouched
    std::string message;
    // Only the member of the wrong kind is logged. The other failures reach the caller through the
    // error record alone.
    std::string log;  // expected log text, or empty for none
  };
  const char kMissing[] = R"({"message":"No such image: ubuntu:14.04"})";
  // The "Size" that is text comes in valid JSON, so it fails later than the others, while the
  // record is being filled. For that reason its message is a fixed sentence and not the body, and
  // the caller gets no half-filled image.
  const std::vector<Case> cases = {
      {"image present", Reply::with_status(200, R"({"Id":"sha256:x","Size":5})"), true, 777,
       "untouched", ""},
      {"image absent", Reply::with_status(404, kMissing), false, 404, kMissing, ""},
      {"body not JSON", Reply::with_status(200, "{\"Id\""), false, 599, "{\"Id\"", ""},
      {"JSON null", Reply::with_status(200, "null"), false, 599, "null", ""},
      {"no reply", Reply::raw("").close_after(0), false, 0, kNoReply, ""},
      {"member of the wrong kind", Reply::with_status(200, R"({"Id":"sha256:x","Size":"big"})"),
       false, 599, "the engine's inspection is not an image record", "exception: unknown exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Created anew for each case, so the texts it holds come from this case alone.
    vaztest::LogCapture log;
    engine().expect(c.reply);
    DockerError error = untouched();
    const boost::shared_ptr<Image> image = Image::load(Image::Name("ubuntu", "14.04"), error);
    // The cast is needed because the pointer converts to bool only explicitly, and EXPECT_EQ
    // compares two values of like type.
    EXPECT_EQ(c.loaded, static_cast<bool>(image));
    EXPECT_EQ(c.code, error.code);
    EXPECT_EQ(c.message, error.message);
    if (c.log.empty()) {
      EXPECT_TRUE(log.texts().empty());
    } else {
      // Compares the whole list, so a second log line would fail the test as well as a wrong one.
      EXPECT_EQ(Texts{c.log}, log.texts());
    }
  }
}

TEST_F(ImageOps, LoadOfDocumentWithoutConfig) {
  // The inspection has no "Config" member, which must not make the load fail. The fields read from
  // it are checked below to be empty.
  engine().expect(Reply::with_status(
      200, R"({"Id":"sha256:x","Created":"2015-01-06T15:47:31.485331387Z","Size":5,)"
           R"("VirtualSize":9})"));
  const boost::shared_ptr<Image> image = Image::load(Image::Name("ubuntu", "14.04"));
  ASSERT_TRUE(image);
  EXPECT_EQ("sha256:x", image->id);
  EXPECT_EQ(5u, image->size);
  EXPECT_EQ(9u, image->virtual_size);
  // The engine sends nanoseconds, but ptime holds microseconds here: .485331387 becomes 485331,
  // cut off and not rounded.
  EXPECT_EQ(boost::posix_time::ptime(boost::gregorian::date(2015, 1, 6),
                                     boost::posix_time::time_duration(15, 47, 31, 485331)),
            image->created);
  EXPECT_TRUE(image->cmd.empty() && image->entrypoint.empty() && image->env.empty() &&
              image->exposed_ports.empty() && image->volumes.empty() &&
              image->working_dir.empty());
}

// ---------------------------------------------------------------- pull: one event at a time

TEST(ImagePullEvents, CountsDownloadingEvents) {
  // These cases feed single pieces straight to the event handler, without an engine or a
  // connection. The totals are the values passed to the callback, in order, each one being the sum
  // over all layers after a change.
  struct Case {
    const char* label;
    Texts pieces;
    Totals totals;
  };
  const std::string a100 = downloading("a", 100, 1000);
  const std::string a300 = downloading("a", 300, 1000);
  const std::string b50 = downloading("b", 50, 500);
  // The first case runs 100, then 100 + 50 = 150, then 300 + 50 = 350, as a new count replaces the
  // layer's old one. Unusable counts are taken as 0, so a total may fall: 350 drops to 50 when
  // layer a loses its 300. The callback runs only when the sum changes. Once a layer has ended it
  // stays at its full size: after "Download complete" a count of 100 of 1000 adds 1000. Each piece
  // is parsed by itself here, so an event split in two is ignored.
  const std::vector<Case> cases = {
      {"two layers", {a100, b50, a300}, {100, 150, 350}},
      {"unchanged count calls nothing", {a300, a300}, {300}},
      {"first event at 0 calls nothing", {downloading("a", 0, 1000), a100}, {100}},
      {"no progressDetail counts 0",
       {a300, b50, R"({"status":"Downloading","id":"a"})"}, {300, 350, 50}},
      {"current not a whole number counts 0",
       {a300, R"({"status":"Downloading","progressDetail":{"current":1.5},"id":"a"})"}, {300, 0}},
      {"current as text counts 0",
       {a300, R"({"status":"Downloading","progressDetail":{"current":"5"},"id":"a"})"}, {300, 0}},
      {"current negative counts 0",
       {a300, R"({"status":"Downloading","progressDetail":{"current":-5},"id":"a"})"}, {300, 0}},
      {"current written as 100.0 counts",
       {R"({"status":"Downloading","progressDetail":{"current":100.0},"id":"a"})"}, {100}},
      {"current at 2^32-1 counts", {downloading("a", 4294967295u, 0)}, {4294967295u}},
      {"current above 2^32-1 counts 0", {a300, downloading("a", 4294967296u, 0)}, {300, 0}},
      {"progressDetail not an object counts 0",
       {a300, R"({"status":"Downloading","progressDetail":7,"id":"a"})"}, {300, 0}},
      {"half an event and text that is not JSON",
       {a100, a300.substr(0, 20), "not json", a300.substr(20)}, {100}},
      {"only the first value of a piece", {a100 + b50}, {100}},
      {"status letter case matters",
       {R"({"status":"downloading","progressDetail":{"current":5},"id":"a"})"}, {}},
      {"other statuses change nothing",
       {R"({"status":"Extracting","progressDetail":{"current":5,"total":9},"id":"a"})",
        event("Pull complete", "a"), R"({"status":"Status: Downloaded newer image"})"},
       {}},
      {"events without id share one entry",
       {R"({"status":"Downloading","progressDetail":{"current":10}})",
        R"({"status":"Downloading","progressDetail":{"current":20},"id":7})", b50},
       {10, 20, 70}},
      {"values that are not objects", {"[1,2]", "\"Downloading\"", "5", "null"}, {}},
      // A layer's last "Downloading" count falls short of its size; its
      // "Download complete" makes it count in full.
      {"download complete counts the layer's total",
       {a100, b50, event("Download complete", "a"), event("Download complete", "b")},
       {100, 150, 1050, 1500}},
      {"download complete without an earlier total", {
           R"({"status":"Downloading","progressDetail":{"current":10},"id":"a"})",
           event("Download complete", "a")},
       {10}},
      {"download complete at the total already", {downloading("a", 1000, 1000),
                                                  event("Download complete", "a")},
       {1000}},
      {"download complete of a layer never seen", {a100, event("Download complete", "z")}, {100}},
      // The engine passes on only a layer's newest status when they come
      // fast, so "Download complete" may never come: any later status
      // tells the end.
      {"verifying checksum ends the download", {a100, event("Verifying Checksum", "a")},
       {100, 1000}},
      {"extracting ends the download",
       {a100, R"({"status":"Extracting","progressDetail":{"current":5,"total":9},"id":"a"})"},
       {100, 1000}},
      {"pull complete ends the download", {a100, event("Pull complete", "a")}, {100, 1000}},
      {"several ends count once",
       {a100, event("Verifying Checksum", "a"), event("Extracting", "a"),
        event("Download complete", "a"), event("Pull complete", "a")},
       {100, 1000}},
      {"already exists is no download", {a100, event("Already exists", "a")}, {100}},
      {"a late count after download complete changes nothing",
       {a100, event("Download complete", "a"), a300}, {100, 1000}},
      {"a layer complete before its first count counts its whole size",
       {event("Download complete", "a"), a100, b50}, {1000, 1050}},
      {"a later total replaces the earlier",
       {a100, downloading("a", 200, 2000), event("Download complete", "a")}, {100, 200, 2000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // These tests do not use the fixture, so nothing else empties the totals left by an earlier
    // case or test.
    recorded.clear();
    // The handler keeps its counts in this map between calls. It has to live through all pieces of
    // a case and be new for the next one, or the counts of layer a would carry over.
    boost::unordered_map<std::string, uint64_t> layers;
    for (const std::string& piece : c.pieces) Image::on_pull_body_chunk_(piece, &record, layers);
    EXPECT_EQ(c.totals, recorded);
  }
}

TEST(ImagePullEvents, NullCallbackStillCounts) {
  boost::unordered_map<std::string, uint64_t> layers;
  Image::on_pull_body_chunk_(downloading("a", 300, 1000), nullptr, layers);
  Image::on_pull_body_chunk_(event("Download complete", "a"), nullptr, layers);
  // Without a callback the map is the only trace of the work. Had the layer been missing, the
  // brackets would insert it with 0 and the check would fail.
  EXPECT_EQ(1000u, layers["a"]);
}

TEST(ImagePullEvents, CallbackExceptionReachesDirectCaller) {
  throwing_calls = 0;
  boost::unordered_map<std::string, uint64_t> layers;
  // The handler itself lets the exception through. Stopping it is the task of the pull around it,
  // which PullStopsWhenTheCallbackThrows covers.
  EXPECT_THROW(Image::on_pull_body_chunk_(downloading("a", 300, 1000), &throwing, layers),
               std::runtime_error);
  EXPECT_EQ(1, throwing_calls);
}

// ---------------------------------------------------------------- pull: requests and streams

TEST_F(ImageOps, PullRequestLine) {
  struct Case {
    std::string prefix;
    std::string repository;
    std::string tag;
    std::string target;
  };
  // The prefix is put in front of the repository as it is, so it must bring its own trailing
  // slash: "mirror/" and "ubuntu" give "mirror/ubuntu". Unlike in the inspection path, slashes and
  // colons are escaped, since the reference is a query value here. A "&" or "=" inside a tag must
  // be escaped too, or it would start another parameter.
  const std::vector<Case> cases = {
      {"", "ubuntu", "14.04", "/images/create?fromImage=ubuntu&tag=14.04"},
      {"mirror/", "ubuntu", "14.04", "/images/create?fromImage=mirror%2fubuntu&tag=14.04"},
      {"127.0.0.1:5000/", "user/app", "v1",
       "/images/create?fromImage=127.0.0.1%3a5000%2fuser%2fapp&tag=v1"},
      // An empty tag means "latest", never "every tag" (which Docker takes
      // an empty "tag" for).
      {"", "ubuntu", "", "/images/create?fromImage=ubuntu&tag=latest"},
      {"127.0.0.1:5000/", "app", "", "/images/create?fromImage=127.0.0.1%3a5000%2fapp&tag=latest"},
      // A digest goes whole into the reference, without "tag".
      {"", "busybox", "sha256:0123", "/images/create?fromImage=busybox%40sha256%3a0123"},
      {"", "a b", "t&x=1#", "/images/create?fromImage=a%20b&tag=t%26x%3d1%23"},
  };
  for (const Case& c : cases) {
    engine().expect(Reply::chunked(200, {event("Status: Image is up to date", "")}));
    DockerError error = untouched();
    // The result tests false in each pull of these tests, whether it succeeds or fails, so it does
    // not tell the two apart. Success shows in the error record being left alone.
    EXPECT_FALSE(Image::pull(c.prefix, Image::Name(c.repository, c.tag), &record, error));
    EXPECT_EQ(777, error.code);
  }
  const Texts sent = engine().requests();
  ASSERT_EQ(cases.size(), sent.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(request("POST", cases[i].target), sent[i]);
}

// A pull of two layers as the engine streams it.
Texts two_layer_stream() {
  // Other tests cut this list by position: the first 7 events end with the count of 300 for layer
  // a, and the first 11 with "Download complete" of layer b. An event added or moved before those
  // points means changing the cuts and kTwoLayerTotals as well.
  return {
      R"({"status":"Pulling from user/app","id":"v1"})" "\r\n",
      event("Pulling fs layer", "a"),
      event("Pulling fs layer", "b"),
      event("Waiting", "b"),
      downloading("a", 100, 1000),
      downloading("b", 50, 500),
      downloading("a", 300, 1000),
      event("Verifying Checksum", "a"),
      event("Download complete", "a"),
      R"({"status":"Extracting","progressDetail":{"current":32768,"total":1000},"id":"a"})"
      "\r\n",
      event("Download complete", "b"),
      event("Pull complete", "a"),
      event("Pull complete", "b"),
      R"({"status":"Digest: sha256:0123"})" "\r\n",
      R"({"status":"Status: Downloaded newer image for user/app:v1"})" "\r\n",
  };
}
// Layer a goes 100, 300, 1000 and layer b 50, 500. So the sums are 100, 150, 350, then 1000 + 50 =
// 1050 at "Verifying Checksum" and 1000 + 500 = 1500 when b is complete. The later events for a
// change nothing, as it already counts in full.
const Totals kTwoLayerTotals = {100, 150, 350, 1050, 1500};

std::string joined(const Texts& pieces) {
  std::string text;
  for (const std::string& piece : pieces) text += piece;
  return text;
}

// Pulls user/app:v1 against the reply; the totals called back and the
// error record.
Totals pull_with(vaztest::FakeEngine& engine, const Reply& reply, DockerError& error) {
  // Emptied before the pull because one test calls this many times. The result is a copy, so the
  // next pull does not disturb it.
  recorded.clear();
  engine.expect(reply);
  EXPECT_FALSE(Image::pull("", Image::Name("user/app", "v1"), &record, error));
  return recorded;
}

TEST_F(ImageOps, PullJoinsEventsHoweverTheyArrive) {
  const std::string body = joined(two_layer_stream());
  // Up to the last event that changes the total, without its "\r\n".
  const Texts events = two_layer_stream();
  // Index 10 is the event that raises the total from 1050 to 1500. If an event without its line
  // break were dropped at the end of the stream, the last total would be missing.
  std::string last_unterminated = joined(Texts(events.begin(), events.begin() + 11));
  last_unterminated.resize(last_unterminated.size() - 2);
  struct Case {
    std::string label;
    std::vector<std::string> chunks;
  };
  std::vector<Case> cases = {
      {"one event per chunk", two_layer_stream()},
      {"all events in one chunk", {body}},
      {"last event without line break", {last_unterminated}},
      {"last event without line break, split",
       {last_unterminated.substr(0, last_unterminated.size() - 20),
        last_unterminated.substr(last_unterminated.size() - 20)}},
  };
  Texts bytes;
  // With single bytes each event is spread over many chunks, and even "\r" and "\n" arrive apart.
  for (const char c : body) bytes.push_back(std::string(1, c));
  cases.push_back({"one byte per chunk", bytes});
  // Runs from 1 to size - 1 so that both halves hold at least one byte. An empty chunk would mean
  // the end of the body in chunked encoding. The split falls once at each place, including inside
  // a number, a string and the line break.
  for (size_t offset = 1; offset < body.size(); ++offset) {
    cases.push_back({"split at " + std::to_string(offset),
                     {body.substr(0, offset), body.substr(offset)}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DockerError error = untouched();
    EXPECT_EQ(kTwoLayerTotals, pull_with(engine(), Reply::chunked(200, c.chunks), error));
    EXPECT_EQ(777, error.code);
  }
}

TEST_F(ImageOps, PullJoinsEventsAcrossReads) {
  // The same stream in pieces of 7 bytes that the library reads one by one.
  DockerError error = untouched();
  // Here the whole stream is one chunk and the cuts come from the sending, so the joining cannot
  // lean on chunk borders.
  const Reply reply =
      Reply::chunked(200, {joined(two_layer_stream())}).in_pieces(7).pause_between(3);
  EXPECT_EQ(kTwoLayerTotals, pull_with(engine(), reply, error));
  EXPECT_EQ(777, error.code);
}

TEST_F(ImageOps, PullOutcomes) {
  // A local of the test and not of the loop, so it is in place for all the pulls below.
  const vaztest::SilenceLimit silence_limit;
  const std::string a100 = downloading("a", 100, 1000);
  // The stream up to the last count of layer a, then 10 bytes of the event
  // that ends its download.
  const Texts events = two_layer_stream();
  const std::string before = joined(Texts(events.begin(), events.begin() + 7));
  const std::string after = joined(Texts(events.begin() + 7, events.end()));
  // The two halves go in separate chunks, and the chunk size line stands between them. The second
  // half stays unbroken in the encoded bytes, which lets find locate it just below.
  const std::string whole = Reply::chunked(200, {before, after}).bytes();
  // Ends 10 bytes into "Verifying Checksum" for layer a. That event is incomplete and must not
  // count, so the totals of both cases that use this text stop at 350 instead of reaching 1050.
  const std::string head_and_some = whole.substr(0, whole.find(after) + 10);
  const char kMissing[] = R"({"message":"manifest for user/app:v1 not found"})" "\n";
  const char kCut[] = "connection to the engine lost during the pull";
  struct Case {
    const char* label;
    Reply reply;
    uint16_t code;  // 777: untouched
    std::string message;
    Totals totals;
  };
  // An error event does not end the reading: in "first error event wins" the count after the first
  // error is still reported, but the second error does not replace the message. If the error is
  // not text, the whole event becomes the message. A refusal with 404 or 500 has a body that is no
  // event stream, so the callback is never run. The overlong event has 1,100,000 letters, more
  // than the 1,048,576 bytes of 1 MiB, and the 100 counted before it stands.
  const std::vector<Case> cases = {
      {"complete stream", Reply::chunked(200, two_layer_stream()), 777, "untouched",
       kTwoLayerTotals},
      {"engine refuses", Reply::with_status(404, kMissing), 404, kMissing, {}},
      {"engine fails", Reply::with_status(500, "{\"message\":\"boom\"}\n"), 500,
       "{\"message\":\"boom\"}\n", {}},
      {"error event in the stream",
       Reply::chunked(200, {a100, R"({"errorDetail":{"message":"unexpected EOF"},)"
                                  R"("error":"unexpected EOF"})" "\r\n"}),
       500, "unexpected EOF", {100}},
      {"first error event wins",
       Reply::chunked(200, {R"({"error":"first"})" "\r\n", a100, R"({"error":"second"})" "\r\n"}),
       500, "first", {100}},
      {"error event without line break at the end",
       Reply::chunked(200, {a100, R"({"errorDetail":{"message":"x"},"error":"denied"})"}), 500,
       "denied", {100}},
      {"error member not text",
       Reply::chunked(200, {R"({"error":{"why":1}})" "\r\n"}), 500, R"({"error":{"why":1}})",
       {}},
      {"stream cut by the engine", Reply::raw(head_and_some).close_after(head_and_some.size()),
       0, kCut, {100, 150, 350}},
      {"engine silent past the receive limit", Reply::raw(head_and_some).silence_after(100000),
       0, kCut, {100, 150, 350}},
      {"no reply at all", Reply::raw("").close_after(0), 0, kNoReply, {}},
      // One event is never read past the event streams' line limit.
      {"event longer than the line limit",
       Reply::chunked(200, {a100, "{\"status\":\"" + std::string(1100000, 'x') + "\"}\r\n"}), 599,
       "pull stopped: a progress event of the engine exceeds the line limit of 1 MiB", {100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DockerError error = untouched();
    // The pull runs inside this check, so the error record is filled by the time the next two
    // lines read it.
    EXPECT_EQ(c.totals, pull_with(engine(), c.reply, error));
    EXPECT_EQ(c.code, error.code);
    EXPECT_EQ(c.message, error.message);
  }
}

TEST_F(ImageOps, PullWithoutCallback) {
  // The stream carries counts and completions, so the handler passes each place where it would
  // otherwise call back.
  engine().expect(Reply::chunked(200, two_layer_stream()));
  DockerError error = untouched();
  EXPECT_FALSE(Image::pull("", Image::Name("user/app", "v1"), nullptr, error));
  EXPECT_EQ(777, error.code);
}

TEST_F(ImageOps, PullStopsWhenTheCallbackThrows) {
  // The exception must not unwind through the reply parser; the pull stops
  // at once, reports 599, and the next request works on a new connection.
  throwing_calls = 0;
  vaztest::LogCapture log;
  // Sent in pieces of 64 bytes with pauses, so that much of the stream is still to come when the
  // callback throws at the first count.
  engine().expect(Reply::chunked(200, two_layer_stream()).in_pieces(64).pause_between(20));
  DockerError error = untouched();
  EXPECT_FALSE(Image::pull("", Image::Name("user/app", "v1"), &throwing, error));
  // One call proves that the pull stopped at the first total, 100. Had it read on, the later
  // totals would have called it again.
  EXPECT_EQ(1, throwing_calls);
  EXPECT_EQ(599, error.code);
  EXPECT_EQ("pull stopped: the progress callback threw an exception", error.message);
  bool logged = false;
  for (const std::string& text : log.texts()) {
    // The log must begin with the same sentence as the error record and also hold the exception's
    // own text, which the record leaves out.
    if (text.find("pull stopped: the progress callback threw an exception") == 0 &&
        text.find("the caller's display failed") != std::string::npos) {
      logged = true;
    }
  }
  EXPECT_TRUE(logged);

  engine().expect(Reply::with_status(200, "[]"));
  DockerError next = untouched();
  EXPECT_TRUE(Image::list(next).empty());
  EXPECT_EQ(777, next.code);
  // The first connection still had the rest of the stream in it, and reusing it would have fed
  // those bytes to the listing as its reply. So the listing must have opened a second one.
  EXPECT_EQ(2, engine().connections());
}

// A progress callback may run other operations while the pull streams: the
// pull keeps reading its own stream and the inspection gets its own answer.
TEST_F(ImageOps, PullWhoseCallbackInspectsAnImage) {
  // The stream comes in pieces, so that most of it arrives after the
  // callback has run. The fake engine serves one connection at a time: the
  // pull's reply ends with a close, so that it takes the inspection's
  // connection next.
  engine().expect(Reply::chunked(200, two_layer_stream()).in_pieces(64).pause_between(5).then_close());
  // Queued before the pull starts, because the inspection runs from within the callback, while the
  // pull has not yet returned. Replies are used in the order they were queued.
  engine().expect(Reply::with_status(200, R"({"Id":"sha256:base"})"));
  Totals totals;
  std::string inspected_id;
  // The inspection has an error record of its own, so that neither operation can hide or overwrite
  // the other's outcome.
  DockerError inspection = untouched();
  const Image::Progress progress = [&](uint64_t total) {
    totals.push_back(total);
    // Inspects at the first total only, since just one reply is queued for it. The id is stored
    // outside because the callback's locals are gone when the checks run.
    if (totals.size() == 1) inspected_id = Image::inspect(Image::Name("base", "1"), inspection)["Id"].asString();
    return true;
  };
  DockerError error = untouched();
  EXPECT_FALSE(Image::pull("", Image::Name("user/app", "v1"), progress, error));
  EXPECT_EQ(777, error.code) << error.message;
  // The full list of totals shows that the pull lost no event and took in none of the inspection's
  // reply, although another request ran in the middle of it.
  EXPECT_EQ(kTwoLayerTotals, totals);
  EXPECT_EQ("sha256:base", inspected_id);
  EXPECT_EQ(777, inspection.code) << inspection.message;
  const Texts sent = engine().requests();
  ASSERT_EQ(2u, sent.size());
  // The pull's request is first at index 0 and the inspection's follows, which confirms that it
  // was sent after the pull had begun.
  EXPECT_EQ(request("GET", "/images/base:1/json"), sent[1]);
}

}  // namespace
