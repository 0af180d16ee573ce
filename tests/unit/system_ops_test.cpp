// The engine as a whole: version, info and disk use read from the engine's
// documents, and the prunes with their filters, their order and the
// profiles of the containers they remove.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_engine.h"
#include "support/profile_dir.h"
#include "support/sample_profile.h"
#include "vazivedereziv/system.h"

namespace {

using vaztest::FakeEngine;
using vaztest::Reply;

// Cuts a raw request at its first CRLF, leaving just the request line, such as "GET /v1.41/info
// HTTP/1.1". Without a CRLF, find returns npos and the whole text comes back.
std::string first_line(const std::string& request) { return request.substr(0, request.find("\r\n")); }

// Keeps the order in which the engine received the requests. The tests compare the whole list, so
// an extra, a missing or a reordered request fails them.
std::vector<std::string> first_lines(const FakeEngine& engine) {
  std::vector<std::string> lines;
  for (const std::string& request : engine.requests()) lines.push_back(first_line(request));
  return lines;
}

// GoogleTest builds a new fixture object for each test, so no test sees the requests, queued
// replies or profiles of another.
class SystemOps : public ::testing::Test {
 protected:
  // Declared before the engine, so the folder exists before the engine starts and goes only after
  // the engine is destroyed.
  vaztest::ProfileDir dir;
  FakeEngine engine{VAZTEST_FAKE_SOCKET};
};

TEST_F(SystemOps, VersionAndInfoReadTheEnginesMembers) {
  // Replies are handed out in the order they are queued, so these three must stand in the order of
  // the calls below: version, info, ping.
  engine.expect(Reply::with_status(200, R"({"Version":"20.10.24+dfsg1","ApiVersion":"1.41","MinAPIVersion":"1.12",)"
                                        R"("Os":"linux","Arch":"amd64","KernelVersion":"6.1.0-18-amd64"})"));
  engine.expect(Reply::with_status(
      200, R"({"Containers":5,"ContainersRunning":2,"ContainersPaused":1,"ContainersStopped":2,"Images":7,)"
           R"("Driver":"vfs","LoggingDriver":"json-file","CgroupDriver":"systemd","CgroupVersion":"2",)"
           R"("MemTotal":8254812160,"NCPU":4,"Name":"nas","ServerVersion":"20.10.24+dfsg1",)"
           R"("Warnings":["WARNING: No swap limit support"]})"));
  // The ping is answered in plain text, so a client that parsed every body as JSON would fail
  // here.
  engine.expect(Reply::with_status(200, "OK", "text/plain"));
  DockerError error;
  const boost::optional<System::Version> version = System::version(error);
  ASSERT_TRUE(version) << error.message;
  // The version is checked through its JSON form, which pins the snake_case keys along with the
  // values.
  const Json::Value json = version->to_json();
  EXPECT_EQ("20.10.24+dfsg1", json["version"].asString());
  EXPECT_EQ("1.41", json["api_version"].asString());
  EXPECT_EQ("1.12", json["min_api_version"].asString());
  EXPECT_EQ("linux", json["os"].asString());
  EXPECT_EQ("amd64", json["arch"].asString());
  EXPECT_EQ("6.1.0-18-amd64", json["kernel_version"].asString());
  const boost::optional<System::Info> info = System::info(error);
  ASSERT_TRUE(info) << error.message;
  EXPECT_EQ(5u, info->containers);
  EXPECT_EQ(2u, info->containers_running);
  EXPECT_EQ(1u, info->containers_paused);
  EXPECT_EQ(2u, info->containers_stopped);
  EXPECT_EQ(7u, info->images);
  EXPECT_EQ("vfs", info->storage_driver);
  EXPECT_EQ("systemd", info->cgroup_driver);
  EXPECT_EQ("2", info->cgroup_version);
  // Above 4294967295, the largest 32-bit value, so a field or a conversion of 32 bits would lose
  // the upper part.
  EXPECT_EQ(8254812160u, info->memory_total);
  EXPECT_EQ(4u, info->cpus);
  EXPECT_EQ(std::vector<std::string>{"WARNING: No swap limit support"}, info->warnings);
  EXPECT_TRUE(System::ping(error));
  // The extra parentheses keep the commas inside the braces from being taken as separators of the
  // macro's arguments. A list of one element, as for the warnings above, does without them.
  EXPECT_EQ((std::vector<std::string>{"GET /v1.41/version HTTP/1.1", "GET /v1.41/info HTTP/1.1",
                                      "GET /v1.41/_ping HTTP/1.1"}),
            first_lines(engine));
}

TEST_F(SystemOps, DiskUseCountsAsTheDockerCommandDoes) {
  // Two images sharing 100 bytes of layers, one used by a container; a
  // running and a stopped container; a used and an unused volume (one of
  // unknown size); a build cache record in use, one free, one shared.
  engine.expect(Reply::with_status(200, R"({"LayersSize":1300,
    "Images":[{"Id":"sha256:aa","RepoTags":["app:1"],"Size":1000,"SharedSize":100,"Containers":1},
              {"Id":"sha256:bb","RepoTags":["<none>:<none>"],"Size":400,"SharedSize":100,"Containers":0}],
    "Containers":[{"Id":"c1","Names":["/web"],"SizeRw":30,"State":"running"},
                  {"Id":"c2","Names":["/old"],"SizeRw":70,"State":"exited"}],
    "Volumes":[{"Name":"data","UsageData":{"Size":500,"RefCount":1}},
               {"Name":"spare","UsageData":{"Size":200,"RefCount":0}},
               {"Name":"remote","UsageData":{"Size":-1,"RefCount":-1}}],
    "BuildCache":[{"ID":"b1","Size":10,"InUse":true,"Shared":false},
                  {"ID":"b2","Size":20,"InUse":false,"Shared":false},
                  {"ID":"b3","Size":40,"InUse":false,"Shared":true}]})"));
  DockerError error;
  const boost::optional<System::DiskUse> use = System::disk_use(error);
  ASSERT_TRUE(use) << error.message;
  struct Case {
    const char* kind;
    // A reference into the report, not a copy: use has to outlive the table of cases.
    const System::DiskUse::Category& category;
    uint64_t count, active, size, reclaimable;
  };
  // Images: LayersSize counts the shared 100 bytes once (1000 + 400 - 100 = 1300), and 900 bytes
  // belong to the used image alone, so 1300 - 900 = 400 can be reclaimed. Containers: 30 + 70 =
  // 100, of which the stopped one gives back 70. Volumes: 500 + 200 = 700; the one of unknown size
  // is counted but adds no bytes and is not active. Build cache: the shared record counts among
  // the three, but its 40 bytes do not, so 10 + 20 = 30, with the idle 20 reclaimable.
  const std::vector<Case> cases = {
      {"images", use->images, 2, 1, 1300, 1300 - (1000 - 100)},
      {"containers", use->containers, 2, 1, 100, 70},
      {"volumes", use->volumes, 3, 1, 700, 200},
      {"build cache", use->build_cache, 3, 1, 30, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(c.count, c.category.count);
    EXPECT_EQ(c.active, c.category.active);
    EXPECT_EQ(c.size, c.category.size);
    EXPECT_EQ(c.reclaimable, c.category.reclaimable);
  }
  // Fatal, since the indexes below are valid only with both images listed.
  ASSERT_EQ(2u, use->images.items.size());
  EXPECT_EQ("app:1", use->images.items[0].name);
  EXPECT_EQ("sha256:bb", use->images.items[1].name);  // untagged: its id
  // The engine writes the name as "/web"; the leading slash is dropped.
  EXPECT_EQ("web", use->containers.items[0].name);
  // The engine's -1 for an unknown size must become 0. Converted straight to an unsigned number it
  // would be a huge size and spoil the total of 700.
  EXPECT_EQ(0u, use->volumes.items[2].size);
  // The argument decides whether the single items are written. With false the key "items" is
  // absent, not an empty list.
  const Json::Value json = use->to_json(true);
  EXPECT_EQ(1300u, json["images"]["size"].asUInt64());
  EXPECT_EQ(70u, json["containers"]["reclaimable"].asUInt64());
  EXPECT_EQ("spare", json["volumes"]["items"][1]["name"].asString());
  EXPECT_FALSE(use->to_json(false)["build_cache"].isMember("items"));
  EXPECT_EQ((std::vector<std::string>{"GET /v1.41/system/df HTTP/1.1"}), first_lines(engine));
}

TEST_F(SystemOps, ContainerPruneRemovesTheProfilesOfTheRemovedContainersOnly) {
  // The ids are full 64-character ones, because a profile is matched to a removed container by id
  // and not by name alone.
  const std::string gone(64, 'a');
  const std::string remade(64, 'b');
  const std::string kept(64, 'c');
  dir.write("gone", vaztest::styled(vaztest::sample_profile("gone", gone)));
  // Its container was pruned, but the profile of the name now describes a
  // container made again since, with another id.
  dir.write("remade", vaztest::styled(vaztest::sample_profile("remade", kept)));
  // Its id, all "d", is not in the engine's reply, so the profile has to stay.
  dir.write("running", vaztest::styled(vaztest::sample_profile("running", std::string(64, 'd'))));
  engine.expect(Reply::with_status(
      200, R"({"ContainersDeleted":[")" + gone + R"(",")" + remade + R"("],"SpaceReclaimed":4096})"));
  DockerError error;
  const boost::optional<Container::PruneReport> report =
      Container::prune({{"label", {"app=web"}}, {"until", {"24h"}}}, error);
  ASSERT_TRUE(report) << error.message;
  EXPECT_EQ((std::vector<std::string>{gone, remade}), report->deleted);
  EXPECT_EQ(4096u, report->space_reclaimed);
  // Profiles are reported by name, while deleted holds ids. "remade" is missing here although its
  // old container is in deleted.
  EXPECT_EQ(std::vector<std::string>{"gone"}, report->profiles_removed);
  EXPECT_EQ((std::vector<std::string>{"remade.config", "running.config"}), dir.entries());
  // The filters travel as one percent-encoded JSON object, here
  // {"label":["app=web"],"until":["24h"]}. The comparison is exact, so the order of the keys and
  // the lower-case hex digits count too.
  EXPECT_EQ((std::vector<std::string>{"POST /v1.41/containers/prune?filters=%7b%22label%22%3a%5b%22app%3dweb%22%5d%2c"
                                      "%22until%22%3a%5b%2224h%22%5d%7d HTTP/1.1"}),
            first_lines(engine));

  // Nothing removed: the engine's null list.
  engine.expect(Reply::with_status(200, R"({"ContainersDeleted":null,"SpaceReclaimed":0})"));
  // No filters this time. The null list has to read as an empty one and the call still has to
  // succeed, leaving both remaining profiles in place.
  const boost::optional<Container::PruneReport> none = Container::prune({}, error);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->deleted.empty());
  EXPECT_EQ((std::vector<std::string>{"remade.config", "running.config"}), dir.entries());
}

TEST_F(SystemOps, ImagePruneAllAsksForTaggedImagesToo) {
  // Each element carries either "Untagged" or "Deleted", and the report sorts them into two lists
  // by that key.
  engine.expect(Reply::with_status(
      200, R"({"ImagesDeleted":[{"Untagged":"app:old"},{"Deleted":"sha256:11"}],"SpaceReclaimed":2048})"));
  engine.expect(Reply::with_status(200, R"({"ImagesDeleted":null,"SpaceReclaimed":0})"));
  DockerError error;
  const boost::optional<Image::PruneReport> all = Image::prune(true, {}, error);
  ASSERT_TRUE(all) << error.message;
  EXPECT_EQ(std::vector<std::string>{"app:old"}, all->untagged);
  EXPECT_EQ(std::vector<std::string>{"sha256:11"}, all->deleted);
  EXPECT_EQ(2048u, all->space_reclaimed);
  // A prune that removed nothing is still a success: the optional holds a report with empty lists.
  EXPECT_TRUE(Image::prune(false, {}, error));
  // Asking for all images sends {"dangling":["false"]}. Without it no filter is sent, and the
  // engine falls back to its default of dangling images only.
  EXPECT_EQ((std::vector<std::string>{
                "POST /v1.41/images/prune?filters=%7b%22dangling%22%3a%5b%22false%22%5d%7d HTTP/1.1",
                "POST /v1.41/images/prune HTTP/1.1"}),
            first_lines(engine));
}

TEST_F(SystemOps, SystemPruneGoesKindByKindAndStopsAtARefusal) {
  // Has no list member at all, unlike the replies with a null list; both must read as nothing
  // removed.
  const char kEmpty[] = R"({"SpaceReclaimed":0})";
  // Queued in the order the prune asks: containers, networks, volumes, images. Volumes and images
  // that only stopped containers used are free once those containers are gone.
  engine.expect(Reply::with_status(200, R"({"ContainersDeleted":["c1"],"SpaceReclaimed":10})"));
  engine.expect(Reply::with_status(200, R"({"NetworksDeleted":["front"]})"));
  engine.expect(Reply::with_status(200, R"({"VolumesDeleted":["data"],"SpaceReclaimed":20})"));
  engine.expect(Reply::with_status(200, R"({"ImagesDeleted":[{"Deleted":"sha256:22"}],"SpaceReclaimed":30})"));
  System::PruneOptions options;
  options.volumes_too = true;
  DockerError error;
  const boost::optional<System::PruneReport> report = System::prune(options, error);
  ASSERT_TRUE(report) << error.message;
  // 10 + 20 + 30 from containers, volumes and images. The networks' reply carries no
  // SpaceReclaimed and adds nothing.
  EXPECT_EQ(60u, report->space_reclaimed());
  EXPECT_EQ(std::vector<std::string>{"front"}, report->networks.deleted);
  EXPECT_EQ(std::vector<std::string>{"data"}, report->volumes.deleted);
  EXPECT_EQ((std::vector<std::string>{"POST /v1.41/containers/prune HTTP/1.1", "POST /v1.41/networks/prune HTTP/1.1",
                                      "POST /v1.41/volumes/prune HTTP/1.1", "POST /v1.41/images/prune HTTP/1.1"}),
            first_lines(engine));

  // Without volumes_too no volume is looked at; a refusal ends the prune.
  engine.expect(Reply::with_status(200, kEmpty));
  engine.expect(Reply::with_status(200, R"({"NetworksDeleted":null})"));
  // The third reply goes to the images, as the volumes are skipped this time.
  engine.expect(Reply::with_status(409, R"({"message":"a prune operation is already running"})"));
  options.volumes_too = false;
  // One refusal leaves the caller without any report, even though the container and network prunes
  // before it have already succeeded.
  EXPECT_FALSE(System::prune(options, error));
  EXPECT_EQ(409, error.code);
  // The message is the reply's body as it came, not the text inside its "message" member.
  EXPECT_EQ(R"({"message":"a prune operation is already running"})", error.message);
  // Four requests from the first prune and three from this one; the fake engine keeps them all for
  // the length of the test. Index 6 is therefore the last, and it is the images' prune.
  EXPECT_EQ(7u, engine.requests().size());
  EXPECT_EQ("POST /v1.41/images/prune HTTP/1.1", first_line(engine.requests()[6]));
}

}  // namespace
