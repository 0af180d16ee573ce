// The new container's creation body of an upgrade, made from the engine's
// record of the old container: what is kept, what is left to the new image,
// and the containers an upgrade refuses.

#include <gtest/gtest.h>
#include <json/reader.h>

#include <string>
#include <vector>

#include "containers/upgrade_body.h"

namespace {

using vazivedereziv::detail::UpgradeBody;
using vazivedereziv::detail::upgrade_body;
using vazivedereziv::detail::upgrade_refusal;

// The failure is recorded with EXPECT because the fatal ASSERT macros cannot be used in a function
// that returns a value. The test then goes on with whatever was parsed. The false tells the reader
// not to collect comments.
Json::Value parse(const std::string& text) {
  Json::Value value;
  Json::Reader reader;
  EXPECT_TRUE(reader.parse(text, value, false)) << text;
  return value;
}

// The old image's settings.
const char kImage[] = R"({"Config": {"Cmd": ["httpd", "-f"], "Entrypoint": null, "WorkingDir": "/www",
  "Env": ["PATH=/bin", "LANG=C"], "Labels": {"maker": "image", "version": "1"},
  "ExposedPorts": {"80/tcp": {}}, "Volumes": {"/cache": {}}, "User": "", "Healthcheck": {"Test": ["CMD", "true"]}}})";

// One container record and the body expected from it, both as JSON text so that a row reads like
// the engine's documents.
struct BodyCase {
  const char* what;
  std::string container;  // the inspection document
  std::string create;     // the expected creation body
  // Names only, in the expected order; the endpoint settings of one such network are checked after
  // the loop.
  std::vector<std::string> more_networks;
};

TEST(UpgradeBody, KeepsTheContainersOwnSettingsAndLeavesTheImagesToTheNewImage) {
  // The first 12 characters, 0123456789ab, are the engine's default hostname and also an alias it
  // adds. Rows that use this text test that such values are not carried to a container with
  // another id.
  const std::string id = "0123456789abcdef0123";
  // Env and Labels are compared entry by entry: MODE=prod and version 2 stay, while entries equal
  // to the image's go. ExposedPorts stays whole once it differs, 80/tcp included. HOSTNAME is
  // dropped only together with a default Hostname; beside the hostname "web" it stays. A volume
  // under Mounts whose destination no bind covers becomes a bind, f00d:/cache, with :ro added when
  // RW is false. RLIMIT_NOFILE becomes nofile, and nproc is left alone. The network named by
  // NetworkMode goes into the body; "default" stands for bridge.
  const std::vector<BodyCase> cases = {
      {"settings the image gave are left out; the container's own stay",
       R"({"Id": ")" + id + R"(", "Config": {"Hostname": "0123456789ab", "Image": "app:1", "Cmd": ["httpd", "-f"],
           "WorkingDir": "/www", "Env": ["PATH=/bin", "LANG=C", "MODE=prod"],
           "Labels": {"maker": "image", "version": "2", "app": "web"}, "ExposedPorts": {"80/tcp": {}},
           "Volumes": {"/cache": {}}, "User": "", "Healthcheck": {"Test": ["CMD", "true"]},
           "NetworkDisabled": true, "Tty": false},
           "HostConfig": {"Binds": ["/srv:/srv:ro"], "Memory": 536870912, "RestartPolicy": {"Name": "always"}}})",
       R"({"Image": "app:1", "Env": ["MODE=prod"], "Labels": {"version": "2", "app": "web"}, "Tty": false,
           "HostConfig": {"Binds": ["/srv:/srv:ro"], "Memory": 536870912, "RestartPolicy": {"Name": "always"}}})",
       {}},
      {"a command, hostname and ports of its own are kept",
       R"({"Id": ")" + id + R"(", "Config": {"Hostname": "web", "Image": "app:1", "Cmd": ["sh"],
           "ExposedPorts": {"80/tcp": {}, "443/tcp": {}}, "Env": ["HOSTNAME=0123456789ab", "PATH=/usr/bin"]},
           "HostConfig": {}})",
       R"({"Image": "app:1", "Hostname": "web", "Cmd": ["sh"], "ExposedPorts": {"80/tcp": {}, "443/tcp": {}},
           "Env": ["HOSTNAME=0123456789ab", "PATH=/usr/bin"], "HostConfig": {}})",
       {}},
      {"the default hostname goes, from the environment too (Podman)",
       R"({"Id": ")" + id + R"(", "Config": {"Hostname": "0123456789ab", "Image": "app:1",
           "Env": ["HOSTNAME=0123456789ab", "container=podman"]}, "HostConfig": {}})",
       R"({"Image": "app:1", "Env": ["container=podman"], "HostConfig": {}})", {}},
      {"anonymous volumes are bound by name; named ones and binds stay as they are",
       R"({"Id": ")" + id + R"(", "Config": {"Image": "app:1"},
           "HostConfig": {"Binds": ["data:/data", "/host:/bound:rw"], "Mounts": [{"Type": "tmpfs", "Target": "/run"}]},
           "Mounts": [{"Type": "volume", "Name": "data", "Destination": "/data", "RW": true},
                      {"Type": "bind", "Source": "/host", "Destination": "/bound", "RW": true},
                      {"Type": "volume", "Name": "f00d", "Destination": "/cache", "RW": true},
                      {"Type": "volume", "Name": "beef", "Destination": "/ro", "RW": false},
                      {"Type": "tmpfs", "Destination": "/run"}]})",
       R"({"Image": "app:1", "HostConfig": {"Binds": ["data:/data", "/host:/bound:rw", "f00d:/cache", "beef:/ro:ro"],
           "Mounts": [{"Type": "tmpfs", "Target": "/run"}]}})",
       {}},
      {"kernel names of limits (Podman) in the short form both engines take",
       R"({"Id": ")" + id + R"(", "Config": {"Image": "app:1"},
           "HostConfig": {"Ulimits": [{"Name": "RLIMIT_NOFILE", "Soft": 20000, "Hard": 20000},
                                      {"Name": "nproc", "Soft": 1, "Hard": 2}]}})",
       R"({"Image": "app:1", "HostConfig": {"Ulimits": [{"Name": "nofile", "Soft": 20000, "Hard": 20000},
                                                       {"Name": "nproc", "Soft": 1, "Hard": 2}]}})",
       {}},
      {"the network of the mode at creation, the others after, without the engine's own values",
       R"({"Id": ")" + id + R"(", "Config": {"Image": "app:1"}, "HostConfig": {"NetworkMode": "front"},
           "NetworkSettings": {"Networks": {
             "front": {"Aliases": ["web", "0123456789ab"], "IPAddress": "10.0.0.2", "EndpointID": "e1",
                       "NetworkID": "n1", "MacAddress": "02:42:0a:00:00:02", "Gateway": "10.0.0.1",
                       "IPAMConfig": {"IPv4Address": "10.0.0.2"}},
             "back": {"Aliases": ["0123456789ab"], "IPAddress": "10.1.0.2", "Links": ["db:db"]}}}})",
       R"({"Image": "app:1", "HostConfig": {"NetworkMode": "front"}, "NetworkingConfig": {"EndpointsConfig": {
             "front": {"Aliases": ["web"], "IPAMConfig": {"IPv4Address": "10.0.0.2"}}}}})",
       {"back"}},
      {"the default network mode is the bridge",
       R"({"Id": ")" + id + R"(", "Config": {"Image": "app:1"}, "HostConfig": {"NetworkMode": "default"},
           "NetworkSettings": {"Networks": {"bridge": {"IPAddress": ""}}}})",
       R"({"Image": "app:1", "HostConfig": {"NetworkMode": "default"},
           "NetworkingConfig": {"EndpointsConfig": {"bridge": {}}}})",
       {}},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.what);
    // All rows share the same old image, so whether a setting counts as the container's own
    // depends on the row's Config alone.
    const UpgradeBody body = upgrade_body(parse(c.container), parse(kImage), "app:1");
    // Both sides are written out by JsonCpp, which sorts the members of an object. The order of
    // keys in a row therefore does not matter, but the order within arrays such as Binds does. A
    // mismatch prints as readable text.
    EXPECT_EQ(parse(c.create).toStyledString(), body.create.toStyledString());
    std::vector<std::string> networks;
    // The first of each pair is the network's name, the second its endpoint settings.
    for (const auto& network : body.more_networks) networks.push_back(network.first);
    EXPECT_EQ(c.more_networks, networks);
  }
  // The endpoint of a network joined after creation loses the engine's own
  // values too.
  const UpgradeBody body = upgrade_body(parse(cases[5].container), parse(kImage), "app:1");
  // Fatal, because the next check reads the first element.
  ASSERT_EQ(1u, body.more_networks.size());
  // IPAddress is gone and Links stays. The only alias was the short id, and taking it out leaves
  // an explicit null, not an empty list or a missing member. In the bridge row above, which had no
  // Aliases, none is added.
  EXPECT_EQ(parse(R"({"Links": ["db:db"], "Aliases": null})").toStyledString(),
            body.more_networks[0].second.toStyledString());
}

TEST(UpgradeBody, ContainersWithoutAReferenceToPullAreRefused) {
  // The id of the image the container runs on. A reference without a prefix is compared with its
  // hex digits to tell an image id from a repository name.
  const std::string image_id = "sha256:8b954f7440662c41b930543bb11b2f944f4911ad00f4be6895e82717c6bea748";
  struct Case {
    std::string reference;
    std::string refusal;  // empty: it can be upgraded
  };
  const std::vector<Case> cases = {
      {"busybox:latest", ""},
      {"127.0.0.1:5000/app:1.0", ""},
      {"app@sha256:8b954f7440662c41b930543bb11b2f944f4911ad00f4be6895e82717c6bea748", ""},
      {"8b954f7440662c41b930543bb11b2f944f4911ad00f4be6895e82717c6bea748",
       "web was made from the image id 8b954f7440662c41b930543bb11b2f944f4911ad00f4be6895e82717c6bea748, which "
       "names no repository to pull a newer image from"},
      {"8b954f744066", "web was made from the image id 8b954f744066, which names no repository to pull a newer "
                       "image from"},
      {image_id, "web was made from the image id " + image_id + ", which names no repository to pull a newer image "
                 "from"},
      {"sha256:0000", "web was made from the image id sha256:0000, which names no repository to pull a newer image "
                      "from"},
      // Hex digits that are not the image's own are a repository name.
      {"deadbeef", ""},
      {"", "web names no image to pull"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    // The whole message is compared, including the container's name at its start and the reference
    // repeated just as it was given, short or long.
    EXPECT_EQ(c.refusal, upgrade_refusal("web", c.reference, image_id));
  }
}

}  // namespace
