// Volume bindings resolved once per creation, with symbolic links inside a
// share resolved on the host: a link that leads out of its share is
// refused, one that stays inside is bound. The share service's substitute
// counts its lookups.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "support/fake_engine.h"
#include "support/log_capture.h"
#include "support/scratch.h"
#include "support/share_table.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/profile.h"

namespace {

using vaztest::Reply;

// Creating a container takes two exchanges here: a 201 reply carrying the Id, then a 200 reply
// carrying the container's document. Tests script them in that order.
const char kCreated[] = R"({"Id": "abc123", "Warnings": []})";
const char kDocument[] = R"({"Id": "abc123", "Name": "/web", "Image": "sha256:e4f9", "Path": "sleep",
  "Created": "2020-01-02T03:04:05Z", "State": {"Running": false}})";

// The three fields join into one entry of the request body, host path first: a share folder F with
// mount "/a" gives "F/data:/a:rw" for the host path "/docker/data".
VolumeBinding volume(const std::string& host, const std::string& mount = "/data") {
  VolumeBinding binding;
  binding.host_volume_file = host;
  binding.mount_point = mount;
  binding.type = "rw";
  return binding;
}

// A volume folder below /tmp holding the share "docker" (its folder
// "docker") and a folder "outside" beside it.
class BoundPaths : public ::testing::Test {
 protected:
  // mkdtemp writes the final name over the X's, so the template has to be a writable array and not
  // a string literal. The share is registered last, once its folder exists.
  void SetUp() override {
    char folder[] = "/tmp/vaz-bound-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    volume_ = folder;
    share_ = volume_ + "/docker";
    ASSERT_EQ(0, mkdir(share_.c_str(), 0700));
    ASSERT_EQ(0, mkdir((share_ + "/data").c_str(), 0700));
    ASSERT_EQ(0, mkdir((volume_ + "/outside").c_str(), 0700));
    shares.add("docker", share_);
  }
  // One test leaves a link to "/" in this tree, so the removal must take away links themselves and
  // never descend through them.
  void TearDown() override { EXPECT_TRUE(vaztest::remove_scratch(volume_)); }

  // The target is stored as given, so a relative one is resolved from the share's folder, where
  // the link lies. A failed ASSERT here ends only this helper; the calling test goes on.
  void link(const std::string& target, const std::string& name) {
    ASSERT_EQ(0, symlink(target.c_str(), (share_ + "/" + name).c_str())) << name;
  }

  vaztest::ShareTable shares;
  std::string volume_;
  std::string share_;
};

TEST_F(BoundPaths, ACreationAsksTheShareServiceOncePerBinding) {
  Profile profile;
  profile.name = "web";
  profile.image = "busybox:latest";
  // One binding to an existing folder, one to an unknown share, and one to a folder not yet made
  // in a known share. Only the second may drop out.
  profile.volume_bindings = {volume("/docker/data", "/a"), volume("/nosuch/x", "/b"), volume("/docker/new", "/c")};
  vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
  engine.expect(Reply::with_status(201, kCreated));
  engine.expect(Reply::with_status(200, kDocument));
  vaztest::LogCapture log;
  DockerError error;
  ASSERT_TRUE(Container::create(profile, error)) << error.message;
  // Lookups come in the order of the bindings, and "docker" appears twice: the answer is kept for
  // one binding, not shared between bindings. A creation that checked and then converted with
  // separate lookups would show more than three.
  EXPECT_EQ((std::vector<std::string>{"docker", "nosuch", "docker"}), shares.lookups());
  // The unknown share is left out of the body, after its log lines.
  const std::string body = engine.requests().at(0);
  // The share's name is replaced by its folder and the rest of the path is kept. "/docker/new" is
  // bound although no such folder exists.
  EXPECT_NE(std::string::npos, body.find("\"" + share_ + "/data:/a:rw\"")) << body;
  EXPECT_NE(std::string::npos, body.find("\"" + share_ + "/new:/c:rw\"")) << body;
  EXPECT_EQ(std::string::npos, body.find("nosuch")) << body;
  EXPECT_EQ((std::vector<std::string>{"cannot get share path nosuch", "Failed to _get_volume_from_virtual_path(/nosuch/x)",
                                      "Fail to convert virtual path /nosuch/x to real path. Ignore and continue"}),
            log.texts());

  // The conversion on its own, and the check of one binding, ask once each.
  profile.to_container_json();
  // Three lookups from the creation and three from this conversion make six, so the profile keeps
  // no resolved path from one call to the next.
  EXPECT_EQ(6u, shares.lookups().size());
  EXPECT_TRUE(Container::check_binding(volume("/docker/data")));
  EXPECT_EQ(7u, shares.lookups().size());
  // A path refused by its text needs no lookup.
  EXPECT_FALSE(Container::check_binding(volume("/docker/../etc")));
  EXPECT_EQ(7u, shares.lookups().size());
}

// Each path goes through the single check, a whole creation and, when refused, the bare
// conversion. All of them must agree, or a binding turned down by one could reach the engine
// through another.
TEST_F(BoundPaths, LinksCountWhereTheyLead) {
  link(volume_ + "/outside", "out");               // absolute, out of the share
  link("../outside", "up");                        // relative, out of the share
  link("/", "root");
  link("data", "in");                              // relative, inside
  link(share_ + "/data", "in_absolute");           // absolute, inside
  link(volume_ + "/outside/none", "dangling_out");  // the engine would make its target
  link("data/none", "dangling_in");
  // A link to itself can never be resolved, so the refusal carries the system's own error text
  // instead of a real path.
  ASSERT_EQ(0, symlink((share_ + "/loop").c_str(), (share_ + "/loop").c_str()));
  const std::string outside = volume_ + "/outside";
  // The refusals hold only the part after the common prefix, which the loop adds. For
  // "/docker/out/deeper/still" the link resolves to the outside folder and the parts that do not
  // exist are appended to it, so a missing tail cannot hide where the path leads. A dangling link
  // is refused even when its target would lie inside the share, and the message names the link,
  // not the full path.
  const struct {
    const char* path;
    std::string refusal;  // empty: bound
  } cases[] = {
      {"/docker/out", "its real path " + outside + " lies outside its share's folder " + share_},
      {"/docker/out/deeper/still", "its real path " + outside + "/deeper/still lies outside its share's folder " + share_},
      {"/docker/up", "its real path " + outside + " lies outside its share's folder " + share_},
      {"/docker/root/etc", "its real path /etc lies outside its share's folder " + share_},
      {"/docker/dangling_out", share_ + "/dangling_out is a symbolic link to a place that does not exist"},
      {"/docker/dangling_in/x", share_ + "/dangling_in is a symbolic link to a place that does not exist"},
      {"/docker/loop/x", "its real path cannot be found: " + share_ + "/loop/x: Too many levels of symbolic links"},
      {"/docker/in", ""},
      {"/docker/in/new/folder", ""},
      {"/docker/in_absolute", ""},
      {"/docker", ""},
      {"/docker/not/yet/made", ""},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.path);
    const std::string refusal =
        entry.refusal.empty() ? std::string() : "volume binding \"" + std::string(entry.path) + "\" is refused: " + entry.refusal;
    DockerError checked;
    // An empty refusal stands for a binding that must pass, so the same expression serves both
    // kinds of case.
    EXPECT_EQ(refusal.empty(), Container::check_binding(volume(entry.path), checked));
    if (!refusal.empty()) {
      EXPECT_EQ(599, checked.code);
      EXPECT_EQ(refusal, checked.message);
    }

    Profile profile;
    profile.name = "web";
    profile.image = "busybox:latest";
    profile.volume_bindings = {volume(entry.path)};
    vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
    // Replies are scripted for refused paths as well. A creation wrongly let through would then
    // succeed and trip the checks below, instead of failing for want of a reply.
    engine.expect(Reply::with_status(201, kCreated));
    engine.expect(Reply::with_status(200, kDocument));
    // The starting values differ from what a refusal sets, so the checks for 599 and the message
    // prove that create wrote both.
    DockerError error{7, "untouched"};
    const bool created = static_cast<bool>(Container::create(profile, error));
    EXPECT_EQ(refusal.empty(), created);
    if (refusal.empty()) {
      // The body binds the path as the profile names it; the engine
      // follows the links itself.
      ASSERT_FALSE(engine.requests().empty());
      EXPECT_NE(std::string::npos, engine.requests()[0].find("\"" + volume_ + entry.path + ":/data:rw\""));
    } else {
      EXPECT_EQ(599, error.code);
      EXPECT_EQ(refusal, error.message);
      // The refusal comes before anything is sent, so no half-made container can be left in the
      // engine.
      EXPECT_TRUE(engine.requests().empty());
      // The conversion alone leaves it out too.
      EXPECT_TRUE(profile.to_container_json()["HostConfig"]["Binds"].isNull());
    }
  }
}

TEST_F(BoundPaths, AShareOnALinkedVolumeKeepsItsBindings) {
  // The volume may be reached through a link, as a NAS may mount one.
  ASSERT_EQ(0, symlink(volume_.c_str(), (volume_ + "/volume_link").c_str()));
  // The share is now known by a path through the link, while its files resolve to paths below
  // volume_. Both sides have to be resolved before they are compared; otherwise even
  // "/docker/data" would seem to lie outside.
  shares.write("docker=" + volume_ + "/volume_link/docker\n");
  link("data", "in");
  for (const char* path : {"/docker/data", "/docker/in", "/docker/new"}) {
    SCOPED_TRACE(path);
    DockerError error;
    EXPECT_TRUE(Container::check_binding(volume(path), error)) << error.message;
  }
  link(volume_ + "/outside", "out");
  DockerError error;
  EXPECT_FALSE(Container::check_binding(volume("/docker/out"), error));
  // The share's folder is named by its resolved path, without "volume_link", so the two paths in
  // the message can be compared by eye.
  EXPECT_EQ("volume binding \"/docker/out\" is refused: its real path " + volume_ +
                "/outside lies outside its share's folder " + share_,
            error.message);
}

TEST_F(BoundPaths, CheckOfOneBindingNamesWhatIsWrong) {
  // A share folder directly below the root has no volume folder above it, which is the case the
  // "/top/x" entry needs.
  shares.add("top", "/top");
  // "///" has slashes but no share name and so fares like the empty path. "/docker/a:/etc" is
  // refused because ":" separates the fields of a binding, and a path holding one would shift the
  // mount point.
  const struct {
    const char* path;
    std::string message;
  } cases[] = {
      {"/nosuch/x", "volume binding \"/nosuch/x\" is refused: its share \"nosuch\" was not found"},
      {"", "volume binding \"\" is refused: a host path begins with \"/\" and the name of its share"},
      {"///", "volume binding \"///\" is refused: a host path begins with \"/\" and the name of its share"},
      {"docker/data", "volume binding \"docker/data\" is refused: a host path begins with \"/\" and the name of its share"},
      {"/top/x", "volume binding \"/top/x\" is refused: its share \"top\" lies in /top, which is on no volume"},
      {"/docker/a:/etc", "volume binding \"/docker/a:/etc\" is refused: \":\" cannot be part of a bound path"},
      {"/docker/x/../..", "volume binding \"/docker/x/../..\" is refused: \"..\" cannot be part of a bound path"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.path);
    vaztest::LogCapture log;
    DockerError error;
    EXPECT_FALSE(Container::check_binding(volume(entry.path), error));
    EXPECT_EQ(599, error.code);
    EXPECT_EQ(entry.message, error.message);
    // The single check reports through the error alone. The unknown share that costs a creation
    // three log lines leaves none here.
    EXPECT_TRUE(log.texts().empty());
  }
}

}  // namespace
