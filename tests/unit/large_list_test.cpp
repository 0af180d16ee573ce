// Listings longer than the JSON limit (the fake copy's is 1 MiB, its reply
// limit 4 MiB): read entry by entry, building only the members their
// records keep, so that a list of tens of thousands of containers (about
// 24 MiB and more on a real engine) is listed whole. How much memory that
// takes is measured by bench/, not here.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_engine.h"
#include "vazivedereziv/vazivedereziv.h"

namespace {

using vaztest::FakeEngine;
using vaztest::Reply;

const char kTooLarge[] = "the reply of the Docker Engine is too large to read: more than 1 MiB";

std::string id_of(int index) {
  char id[65];
  std::snprintf(id, sizeof id, "%064x", index);
  return id;
}

// One list entry as the engine writes it, about a kilobyte: many members
// that no record reads, escapes, and nesting.
std::string container_entry(int index) {
  const std::string id = id_of(index);
  return R"({"Id":")" + id + R"(","Names":["/web-)" + std::to_string(index) +
         R"("],"Image":"busybox:latest","ImageID":"sha256:)" + id +
         R"(","Command":"httpd -f -p 80 -h /data \"quoted\" \\ [not, a list]","Created":1797967609,)"
         R"("Ports":[],"Labels":{"com.example.nas.package":"webapp]}","note":"{\"a\":[1,2]}"},)"
         R"("State":"running","Status":"Up 5 minutes","HostConfig":{"NetworkMode":"none"},)"
         R"("NetworkSettings":{"Networks":{"none":{"IPAMConfig":null,"Links":null,"Aliases":null,)"
         R"("NetworkID":")" + id + R"(","EndpointID":")" + id + R"(","Gateway":"","IPAddress":"",)"
         R"("IPPrefixLen":0,"IPv6Gateway":"","GlobalIPv6Address":"","GlobalIPv6PrefixLen":0,)"
         R"("MacAddress":"","DriverOpts":null}}},"Mounts":[{"Type":"bind","Source":"/volume1/docker/)" +
         std::to_string(index) + R"(","Destination":"/data","Mode":"","RW":true,"Propagation":"rprivate"}]})";
}

std::string container_list(int count, const std::string& separator = ",") {
  std::string text = "[";
  for (int index = 0; index < count; ++index) {
    if (index > 0) text += separator;
    text += container_entry(index);
  }
  return text + "]";
}

TEST(LargeList, AContainerListBeyondTheJsonLimitIsListedWhole) {
  const int kCount = 3000;
  const std::string text = container_list(kCount, ",\n  ");
  ASSERT_GT(text.size(), 2u << 20);
  FakeEngine engine(VAZTEST_FAKE_SOCKET);
  engine.expect(Reply::with_status(200, text));
  DockerError error{7, "untouched"};
  const std::vector<std::string> ids = Container::list(error, true);
  EXPECT_EQ(error.code, 7) << error.message.substr(0, 200);
  ASSERT_EQ(ids.size(), static_cast<size_t>(kCount));
  for (int index = 0; index < kCount; ++index) EXPECT_EQ(ids[index], id_of(index));
}

// The names as well, from the list reply alone: one exchange.
TEST(LargeList, TheNamesOfAContainerListBeyondTheJsonLimitComeFromTheListAlone) {
  const int kCount = 3000;
  FakeEngine engine(VAZTEST_FAKE_SOCKET);
  engine.expect(Reply::with_status(200, container_list(kCount)));
  DockerError error{7, "untouched"};
  const std::vector<std::string> names = Container::list(error);
  EXPECT_EQ(error.code, 7) << error.message.substr(0, 200);
  std::vector<std::string> expected;
  for (int index = 0; index < kCount; ++index) expected.push_back("web-" + std::to_string(index));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  EXPECT_EQ(engine.requests().size(), 1u);
}

TEST(LargeList, AnImageListBeyondTheJsonLimitIsListedWhole) {
  const int kCount = 6000;
  std::string text = " [ ";
  for (int index = 0; index < kCount; ++index) {
    if (index > 0) text += ", ";
    text += R"({"Containers":-1,"Created":1797967598,"Id":"sha256:)" + id_of(index) +
            R"(","Labels":{"a":"b"},"ParentId":"","RepoDigests":null,"RepoTags":["app:)" +
            std::to_string(index) + R"("],"SharedSize":-1,"Size":1982358,"VirtualSize":1982358,)"
            R"("Note":")" + std::string(400, 'x') + R"("})";
  }
  text += " ]\n";
  ASSERT_GT(text.size(), 2u << 20);
  FakeEngine engine(VAZTEST_FAKE_SOCKET);
  engine.expect(Reply::with_status(200, text));
  DockerError error{7, "untouched"};
  const std::vector<Image::Description> images = Image::list(error);
  EXPECT_EQ(error.code, 7) << error.message.substr(0, 200);
  ASSERT_EQ(images.size(), static_cast<size_t>(kCount));
  EXPECT_EQ(images[0].repository, "app");
}

// What is no list of entries within the limit is refused unparsed, as any
// reply beyond the JSON limit was before.
TEST(LargeList, ALongReplyThatIsNoListOfSmallEntriesIsRefused) {
  const std::string list = container_list(2500);
  ASSERT_GT(list.size() / 2, 1u << 20);
  const std::string huge_entry = R"({"Id":"a","Pad":")" + std::string(1100000, 'x') + R"("})";
  struct Case {
    const char* what;
    std::string body;
  };
  const Case cases[] = {
      {"cut before its end", list.substr(0, list.size() - 1)},
      {"cut inside an entry", list.substr(0, list.size() / 2)},
      {"a trailing comma", list.substr(0, list.size() - 1) + ",]"},
      {"bytes after the list", list + "x"},
      {"a list cut short with another after it", list.substr(0, list.size() / 2) + "],[]"},
      {"an entry that is not JSON", list.substr(0, list.size() - 1) + R"(,{"Id":"b",})" + "]"},
      {"an entry beyond the JSON limit", "[" + huge_entry + "]"},
      {"an object", R"({"list":)" + list + "}"},
      {"an unclosed string", list.substr(0, list.size() - 1) + R"(,{"Id":"b]})"},
      {"an entry of another shape", list.substr(0, list.size() - 1) + R"(,{"Id":5}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeEngine engine(VAZTEST_FAKE_SOCKET);
    engine.expect(Reply::with_status(200, c.body));
    DockerError error{7, "untouched"};
    EXPECT_TRUE(Container::list(error, true).empty());
    EXPECT_EQ(error.code, 599);
    EXPECT_TRUE(error.message == kTooLarge) << error.message.substr(0, 100);
  }
}

}  // namespace
