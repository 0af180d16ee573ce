// How images are named against the throwaway engine and its registry: a
// pull without a tag fetches "latest" alone, an image pulled by digest is
// listed under its repository with that digest, and an image left without
// tags is listed and can be removed.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "support/engine_differences.h"
#include "support/real_engine.h"
#include "vazivedereziv/connection.h"
#include "vazivedereziv/http_request.h"
#include "vazivedereziv/image.h"
#include "vazivedereziv/message.h"

namespace {

using vaztest::RealEngine;
using vaztest::shell_quote;

bool present(const std::string& image) {
  return RealEngine::get().docker("image inspect " + shell_quote(image)).status == 0;
}

// Removes a reference if the engine has it.
void forget(const std::string& reference) {
  if (present(reference)) RealEngine::get().docker("rmi " + shell_quote(reference));
}

// The entries of the list for one image id.
std::vector<Image::Description> entries_of(const std::string& id) {
  DockerError error;
  error.code = 777;
  std::vector<Image::Description> entries;
  for (const Image::Description& d : Image::list(error)) {
    if (d.id == id) entries.push_back(d);
  }
  EXPECT_EQ(777, error.code) << error.message;
  return entries;
}

// "RepoTags" of one image in the engine's own list, as compact JSON
// ("null" where the entry has none).
std::string listed_tags(const std::string& id) {
  HTTPRequest request;
  request.method = HTTPRequest::GET;
  request.path = "/images/json";
  Message reply;
  EXPECT_TRUE(Connection::Get().send(request.render(), reply));
  Json::Value list;
  Json::Reader reader;
  EXPECT_TRUE(reader.parse(reply.body.str(), list, false)) << reply.body.str();
  for (const Json::Value& image : list) {
    if (image["Id"].asString() != id) continue;
    std::string tags = "null";
    if (image["RepoTags"].isArray()) {
      tags = "[";
      for (const Json::Value& tag : image["RepoTags"]) tags += (tags.size() > 1 ? "," : "") + tag.asString();
      tags += "]";
    }
    return tags;
  }
  ADD_FAILURE() << id << " is not in the engine's list";
  return std::string();
}

std::string image_id(const std::string& reference) {
  return RealEngine::get().docker_ok("image inspect -f '{{.Id}}' " + shell_quote(reference));
}

// Puts busybox into the test registry as repository:tag.
void push_busybox_as(const std::string& remote) {
  const RealEngine& engine = RealEngine::get();
  engine.docker_ok("tag busybox:latest " + shell_quote(remote));
  engine.docker_ok("push " + shell_quote(remote));
  engine.docker_ok("rmi " + shell_quote(remote));
}

TEST(ImageNames, PullWithoutTagFetchesLatestOnly) {
  const RealEngine& engine = RealEngine::get();
  const std::string repository = engine.registry + "/vaz-tags";
  for (const char* tag : {"v1", "v2", "latest"}) push_busybox_as(repository + ":" + tag);

  DockerError error;
  error.code = 777;
  Image::pull(engine.registry + "/", Image::Name("vaz-tags", ""), Image::Progress(), error);
  EXPECT_EQ(777, error.code) << error.message;
  EXPECT_TRUE(present(repository + ":latest"));
  EXPECT_FALSE(present(repository + ":v1"));
  EXPECT_FALSE(present(repository + ":v2"));
  for (const char* tag : {"v1", "v2", "latest"}) forget(repository + ":" + tag);
}

// The digest the registry serves repository:tag by.
std::string registry_digest(const std::string& repository, const std::string& tag) {
  const std::string command =
      "curl -sfI --noproxy '*' --max-time 20 -H " +
      shell_quote("Accept: application/vnd.docker.distribution.manifest.v2+json, "
                  "application/vnd.oci.image.manifest.v1+json") +
      " " + shell_quote("http://" + RealEngine::get().registry + "/v2/" + repository + "/manifests/" + tag) +
      " | tr -d '\\r' | sed -n 's/^[Dd]ocker-[Cc]ontent-[Dd]igest: //p'";
  const vaztest::CommandResult result = vaztest::run(command);
  EXPECT_EQ(0, result.status) << result.err;
  return result.out.substr(0, result.out.find('\n'));
}

// Pulls layers:v1 by digest (it is never present locally before; busybox
// would be, and Podman removes an image whole when a digest reference of it
// is removed); removes it by id afterwards.
class DigestPull : public ::testing::Test {
 protected:
  const RealEngine& engine = RealEngine::get();
  std::string id;

  void TearDown() override {
    if (!id.empty()) engine.docker("rmi -f " + shell_quote(id));
  }
};

TEST_F(DigestPull, ListsTheImageWithItsDigest) {
  const std::string repository = engine.registry + "/layers";
  const std::string digest = registry_digest("layers", "v1");
  ASSERT_EQ(0u, digest.find("sha256:")) << digest;
  const std::string reference = repository + "@" + digest;
  ASSERT_FALSE(present(reference));

  DockerError error;
  error.code = 777;
  Image::pull(engine.registry + "/", Image::Name("layers", digest), Image::Progress(), error);
  ASSERT_EQ(777, error.code) << error.message;
  ASSERT_TRUE(present(reference));
  id = image_id(reference);

  // The engine's own list: no tags on Docker, the digest reference among
  // them on Podman.
  EXPECT_EQ(vaztest::engine_answer("digest_pull_tags", reference), listed_tags(id));
  const std::vector<Image::Description> entries = entries_of(id);
  ASSERT_EQ(1u, entries.size());
  // Never repository "REPO@sha256" with the hex digits as its tag.
  EXPECT_EQ(repository, entries[0].repository);
  EXPECT_TRUE(entries[0].tags.empty());
  EXPECT_EQ(std::vector<std::string>{digest}, entries[0].digests);

  // Inspected by digest and by short id as by name.
  DockerError inspecting;
  EXPECT_EQ(id, Image::inspect(Image::Name::parse(reference), inspecting)["Id"].asString())
      << inspecting.message;
  EXPECT_EQ(id, Image::inspect(id.substr(7, 12), inspecting)["Id"].asString()) << inspecting.message;
  const boost::shared_ptr<Image> loaded = Image::load(reference, inspecting);
  ASSERT_TRUE(loaded) << inspecting.message;
  EXPECT_EQ(id, loaded->id);
}

// The engine's id as the list gives it: Podman's commit prints it without
// "sha256:".
std::string full_id(const std::string& id) { return id.compare(0, 7, "sha256:") == 0 ? id : "sha256:" + id; }

class DanglingImage : public ::testing::Test {
 protected:
  const RealEngine& engine = RealEngine::get();
  const std::string name = "vaz-dangling:1";
  std::vector<std::string> made;

  void TearDown() override {
    engine.docker("rmi -f " + name);
    for (const std::string& id : made) engine.docker("rmi -f " + id);
  }
};

TEST_F(DanglingImage, IsListedAndRemovable) {
  // Two images of their own; the name moves from the first to the second.
  for (const char* content : {"first", "second"}) {
    const std::string builder = std::string("vaz-dangling-") + content;
    engine.docker("rm -f " + builder);
    engine.docker_ok("run --name " + builder + " busybox:latest sh -c 'echo " + content + " > /made'");
    made.push_back(full_id(engine.docker_ok("commit " + builder + " " + name)));
    engine.docker_ok("rm " + builder);
  }
  const std::string dangling = made[0];
  ASSERT_NE(dangling, made[1]);

  // The engine lists it on both, with a placeholder on Docker.
  EXPECT_EQ(vaztest::engine_answer("untagged_image_tags"), listed_tags(dangling));
  const std::vector<Image::Description> entries = entries_of(dangling);
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ("", entries[0].repository);
  EXPECT_TRUE(entries[0].tags.empty());
  EXPECT_TRUE(entries[0].digests.empty());

  DockerError error;
  ASSERT_TRUE(Image::remove(dangling, Image::RemoveOptions(), error)) << error.code << " " << error.message;
  EXPECT_TRUE(entries_of(dangling).empty());
  EXPECT_FALSE(present(dangling));
}

}  // namespace
