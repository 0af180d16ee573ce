// The engine as a whole, against the throwaway engine: the API version the
// library agrees on and the request lines that carry it; the version, info
// and disk use records against what the docker command and the engine say;
// and the prunes on a prepared set, removing exactly what they should and
// the profiles of the containers they removed, nothing else.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "support/engine_differences.h"
#include "support/engine_test.h"
#include "support/real_engine.h"
#include "support/socket_recorder.h"
#include "support/test_settings.h"
#include "support/text_file.h"
#include "vazivedereziv/connection.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/image.h"
#include "vazivedereziv/network.h"
#include "vazivedereziv/profile.h"
#include "vazivedereziv/settings.h"
#include "vazivedereziv/system.h"
#include "vazivedereziv/timestamps.h"
#include "vazivedereziv/volume.h"

namespace {

using vaztest::kServe;
using vaztest::shell_quote;
typedef std::vector<std::string> Texts;

Json::Value parse(const std::string& text) {
  Json::Value value;
  Json::Reader reader;
  EXPECT_TRUE(reader.parse(text, value)) << text;
  return value;
}

// Whether ids holds id, with or without the "sha256:" that Podman leaves
// out of some of its lists.
bool holds(const Texts& ids, const std::string& id) {
  const auto bare = [](const std::string& text) { return text.compare(0, 7, "sha256:") == 0 ? text.substr(7) : text; };
  return std::any_of(ids.begin(), ids.end(), [&](const std::string& entry) { return bare(entry) == bare(id); });
}

Texts sorted(Texts texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

// The version the library speaks with the engine: the lower of the
// engine's own (as the docker command reads it) and the library's 1.41.
std::string expected_api_version(const vaztest::RealEngine& engine) {
  const std::string own = engine.docker_ok("version --format '{{.Server.APIVersion}}'");
  const std::string::size_type dot = own.find('.');
  if (dot == std::string::npos) return "";
  const int major = std::stoi(own.substr(0, dot));
  const int minor = std::stoi(own.substr(dot + 1));
  return major > 1 || (major == 1 && minor >= 41) ? "1.41" : own;
}

class SystemEngine : public vaztest::EngineTest {
 protected:
  std::set<std::string> networks;
  std::set<std::string> volumes;
  std::set<std::string> images;

  void TearDown() override {
    EngineTest::TearDown();
    for (const std::string& name : networks) docker.docker("network rm " + shell_quote(name));
    for (const std::string& name : volumes) docker.docker("volume rm -f " + shell_quote(name));
    for (const std::string& name : images) docker.docker("rmi -f " + shell_quote(name));
  }

  // An image built from busybox:latest with the label vaztest=label and a
  // layer of its own of bytes bytes, tagged reference; its id. Every build
  // writes a text of its own into the layer, so the engine's build cache
  // never gives an earlier image again. (Built, not committed: Podman's
  // commit refuses the label change the docker command sends.)
  std::string build(const std::string& reference, const std::string& label, int bytes = 1000) {
    static int serial = 0;
    const std::string context = vaztest::run_folder() + "/build";
    ::mkdir(context.c_str(), 0700);
    vaztest::write_text(context + "/Dockerfile",
                        "FROM busybox:latest\nLABEL vaztest=" + label + "\nRUN dd if=/dev/zero of=/blob bs=1000 count=" +
                            std::to_string(bytes / 1000) + " 2>/dev/null && echo " + reference + " " +
                            std::to_string(++serial) + " " + std::to_string(::getpid()) + " > /made\n");
    docker.docker_ok("build --network none -q -t " + shell_quote(reference) + " " + shell_quote(context));
    const std::string id = full_image_id(reference);
    images.insert(id);
    return id;
  }

  std::string full_image_id(const std::string& id) const {
    return docker.docker_ok("image inspect -f '{{.Id}}' " + shell_quote(id));
  }

  std::string make_network(const std::string& name, const std::string& label) {
    networks.insert(name);
    return docker.docker_ok("network create --label vaztest=" + label + " " + shell_quote(name));
  }

  void make_volume(const std::string& name, const std::string& label) {
    volumes.insert(name);
    docker.docker_ok("volume create --label vaztest=" + label + " " + shell_quote(name));
  }

  // A container of busybox:latest (or image) with the label vaztest=label
  // and further arguments, stopped, or running kServe; its id.
  std::string container(const std::string& name, const std::string& label, bool running,
                        const std::string& arguments = "", const std::string& image = "busybox:latest") {
    const std::string id = make(name, "--label vaztest=" + label + " " + arguments + " " + image + " sh -c " +
                                          shell_quote(running ? kServe : "true"));
    docker.docker_ok("start " + shell_quote(name));
    if (!running) docker.docker_ok("wait " + shell_quote(name));
    return id;
  }

  // Adopts the container, so that it has a profile.
  void adopt(const std::string& name) {
    DockerError error;
    ASSERT_TRUE(Container::to_profile(name, error)) << name << ": " << error.code << " " << error.message;
    ASSERT_TRUE(Profile::is_name(name));
  }

  bool exists(const std::string& kind, const std::string& name) const {
    return docker.docker(kind + " inspect " + shell_quote(name)).status == 0;
  }
};

// The library pointed at a recorder in front of the engine while it lives.
class Recorded {
 public:
  explicit Recorded(const vaztest::RealEngine& engine)
      : recorder_(vaztest::run_folder() + "/recorder.sock", engine.socket), before_(Settings::get()) {
    Settings settings = before_;
    settings.engine_socket = recorder_.path();
    EXPECT_TRUE(Settings::set(settings));
  }
  ~Recorded() { Settings::set(before_); }

  vaztest::SocketRecorder& recorder() { return recorder_; }

 private:
  vaztest::SocketRecorder recorder_;
  Settings before_;
};

TEST_F(SystemEngine, EveryRequestGoesUnderTheVersionAgreedWithTheEngine) {
  const std::string version = expected_api_version(docker);
  ASSERT_FALSE(version.empty());
  Recorded recorded(docker);
  ASSERT_FALSE(recorded.recorder().path().empty());

  DockerError error;
  ASSERT_TRUE(System::ping(error)) << error.code << " " << error.message;
  EXPECT_EQ(version, Connection::Get().api_version());
  ASSERT_TRUE(System::info(error)) << error.code << " " << error.message;
  // A stream runs on a connection of its own, under the same version.
  run_detached("vazs-said");
  EXPECT_TRUE(Container::logs("vazs-said", LogOptions(), [](StdStream, const std::string&) { return true; }, error))
      << error.code << " " << error.message;

  const Texts lines = recorded.recorder().request_lines();
  ASSERT_GE(lines.size(), 4u);
  // Asked once, unversioned, as the connection's first exchange.
  EXPECT_EQ("GET /version HTTP/1.1", lines[0]);
  EXPECT_EQ("GET /v" + version + "/_ping HTTP/1.1", lines[1]);
  EXPECT_EQ("GET /v" + version + "/info HTTP/1.1", lines[2]);
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(0u, lines[i].find(lines[i].substr(0, lines[i].find(' ')) + " /v" + version + "/")) << lines[i];
  }
  EXPECT_NE(lines.end(), std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
              const std::string start = "GET /v" + version + "/containers/";
              return line.compare(0, start.size(), start) == 0 &&
                     line.find("/logs?") != std::string::npos;
            })) << ::testing::PrintToString(lines);
}

TEST_F(SystemEngine, TheVersionIsTheOneTheDockerCommandReads) {
  DockerError error;
  const boost::optional<System::Version> version = System::version(error);
  ASSERT_TRUE(version) << error.code << " " << error.message;
  const Json::Value server = parse(docker.docker_ok("version --format '{{json .Server}}'"));
  EXPECT_EQ(server["Version"].asString(), version->version);
  EXPECT_EQ(server["ApiVersion"].asString(), version->api_version);
  EXPECT_EQ(server["MinAPIVersion"].asString(), version->min_api_version);
  EXPECT_EQ(vaztest::engine_answer("version_min_api_version"), version->min_api_version);
  EXPECT_EQ(server["Os"].asString(), version->os);
  EXPECT_EQ(server["Arch"].asString(), version->arch);
  EXPECT_EQ(server["KernelVersion"].asString(), version->kernel_version);
  EXPECT_EQ("linux", version->os);
  EXPECT_FALSE(version->kernel_version.empty());
  EXPECT_EQ(version->to_json()["api_version"].asString(), version->api_version);
}

TEST_F(SystemEngine, TheInfoIsTheOneTheDockerCommandReads) {
  run_detached("vazs-info-running");
  container("vazs-info-stopped", "info", false);
  DockerError error;
  const boost::optional<System::Info> info = System::info(error);
  ASSERT_TRUE(info) << error.code << " " << error.message;
  const Json::Value own = parse(docker.docker_ok("info --format '{{json .}}'"));
  EXPECT_EQ(own["Containers"].asUInt64(), info->containers);
  EXPECT_EQ(own["ContainersRunning"].asUInt64(), info->containers_running);
  EXPECT_EQ(own["ContainersPaused"].asUInt64(), info->containers_paused);
  EXPECT_EQ(own["ContainersStopped"].asUInt64(), info->containers_stopped);
  EXPECT_GE(info->containers_running, 1u);
  EXPECT_GE(info->containers_stopped, 1u);
  EXPECT_EQ(info->containers, info->containers_running + info->containers_paused + info->containers_stopped);
  EXPECT_EQ(own["Images"].asUInt64(), info->images);
  EXPECT_EQ(own["Driver"].asString(), info->storage_driver);
  EXPECT_EQ("vfs", info->storage_driver);
  EXPECT_EQ(own["LoggingDriver"].asString(), info->logging_driver);
  EXPECT_EQ(vaztest::engine_answer("info_logging_driver"), info->logging_driver.empty() ? "empty" : info->logging_driver);
  EXPECT_EQ(own["CgroupDriver"].asString(), info->cgroup_driver);
  EXPECT_EQ(own["CgroupVersion"].asString(), info->cgroup_version);
  EXPECT_EQ(own["MemTotal"].asUInt64(), info->memory_total);
  EXPECT_GT(info->memory_total, 0u);
  EXPECT_EQ(own["NCPU"].asUInt64(), info->cpus);
  EXPECT_GT(info->cpus, 0u);
  EXPECT_EQ(own["Name"].asString(), info->name);
  EXPECT_EQ(own["ServerVersion"].asString(), info->server_version);
  EXPECT_EQ(docker.docker_ok("version --format '{{.Server.Version}}'"), info->server_version);
  Texts warnings;
  for (const Json::Value& warning : own["Warnings"]) warnings.push_back(warning.asString());
  EXPECT_EQ(warnings, info->warnings);
  if (warnings.empty()) {
    EXPECT_EQ(vaztest::engine_answer("info_warnings") == "null", own["Warnings"].isNull());
  }
}

// The engine's own disk use reply, as it stands.
Json::Value engine_disk_use(const vaztest::RealEngine& engine) {
  const vaztest::CommandResult reply =
      vaztest::run("curl -sS --unix-socket " + shell_quote(engine.socket) + " http://d/v1.41/system/df");
  EXPECT_EQ(0, reply.status) << reply.err;
  return parse(reply.out);
}

const System::DiskUse::Item* item_named(const System::DiskUse::Category& category, const std::string& name) {
  for (const System::DiskUse::Item& item : category.items) {
    if (item.name == name || holds({item.id}, name)) return &item;
  }
  return nullptr;
}

TEST_F(SystemEngine, DiskUseGivesTheSizesTheEngineGives) {
  // 300 kB in a volume no container uses, 200 kB in the writable layer of
  // a stopped container, and an image of its own that a running container
  // uses.
  make_volume("vazs-df-volume", "df");
  docker.docker_ok("run --rm -v vazs-df-volume:/data busybox:latest sh -c " +
                   shell_quote("dd if=/dev/zero of=/data/blob bs=1000 count=300 2>/dev/null"));
  made.insert("vazs-df-layer");
  docker.docker_ok("run --name vazs-df-layer busybox:latest sh -c " +
                   shell_quote("dd if=/dev/zero of=/blob bs=1000 count=200 2>/dev/null"));
  const std::string image = build("vazs-df-image:1", "df", 50000);
  container("vazs-df-running", "df", true, "", "vazs-df-image:1");

  DockerError error;
  const boost::optional<System::DiskUse> use = System::disk_use(error);
  ASSERT_TRUE(use) << error.code << " " << error.message;
  const Json::Value engine = engine_disk_use(docker);

  // Each kind counts what the engine lists.
  EXPECT_EQ(engine["Images"].size(), use->images.count);
  EXPECT_EQ(engine["Containers"].size(), use->containers.count);
  EXPECT_EQ(engine["Volumes"].size(), use->volumes.count);
  EXPECT_EQ(engine["BuildCache"].size(), use->build_cache.count);
  EXPECT_EQ(engine["LayersSize"].asUInt64(), use->images.size);
  if (vaztest::engine_does("df_layers_size")) {
    EXPECT_GT(use->images.size, 0u);
    EXPECT_LE(use->images.reclaimable, use->images.size);
  } else {
    EXPECT_EQ(0u, use->images.size);
  }

  // The engine's sizes of each prepared item.
  const System::DiskUse::Item* volume = item_named(use->volumes, "vazs-df-volume");
  ASSERT_TRUE(volume);
  EXPECT_FALSE(volume->active);
  for (const Json::Value& record : engine["Volumes"]) {
    if (record["Name"].asString() == "vazs-df-volume") {
      EXPECT_EQ(record["UsageData"]["Size"].asUInt64(), volume->size);
    }
  }
  EXPECT_GE(volume->size, 300000u);
  EXPECT_LT(volume->size, 400000u);
  EXPECT_GE(use->volumes.reclaimable, volume->size);

  const System::DiskUse::Item* layer = item_named(use->containers, "vazs-df-layer");
  ASSERT_TRUE(layer);
  EXPECT_FALSE(layer->active);
  const System::DiskUse::Item* running = item_named(use->containers, "vazs-df-running");
  ASSERT_TRUE(running);
  EXPECT_TRUE(running->active);
  EXPECT_GE(layer->size, 200000u);
  EXPECT_LT(layer->size, 300000u);
  EXPECT_GE(use->containers.reclaimable, layer->size);
  uint64_t layers = 0;
  for (const System::DiskUse::Item& item : use->containers.items) layers += item.size;
  EXPECT_EQ(layers, use->containers.size);

  const System::DiskUse::Item* own = item_named(use->images, image);
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->active);
  EXPECT_EQ(vaztest::engine_answer("df_image_id", image.substr(7)), own->id);
  for (const Json::Value& record : engine["Images"]) {
    if (full_image_id(record["Id"].asString()) == image) {
      EXPECT_EQ(record["Size"].asUInt64(), own->size);
    }
  }
  EXPECT_GT(own->size, 50000u);

  // The record in the tool's form.
  const Json::Value json = use->to_json(true);
  for (const char* kind : {"images", "containers", "volumes", "build_cache"}) {
    for (const char* member : {"count", "size", "reclaimable", "items"}) {
      EXPECT_TRUE(json[kind].isMember(member)) << kind << "." << member;
    }
  }
}

TEST_F(SystemEngine, SystemPruneRemovesExactlyTheUnusedAndTheProfilesOfItsContainers) {
  const std::string set = "sysprune";
  // Containers: stopped with a profile and without, running with one; one
  // stopped outside the set; a profile whose container went another way.
  // Networks and volumes: unused and used (by the running container).
  make_network("vazs-p-net", set);
  make_network("vazs-p-net-used", set);
  make_volume("vazs-p-volume", set);
  make_volume("vazs-p-volume-used", set);
  const std::string stopped_kept = container("vazs-p-stopped", set, false);
  adopt("vazs-p-stopped");
  const std::string stopped_bare = container("vazs-p-bare", set, false);
  // A used image, left untagged: committed, run, then its name moved on.
  build("vazs-p-used:1", set);
  container("vazs-p-running", set, true, "-v vazs-p-volume-used:/data --network vazs-p-net-used", "vazs-p-used:1");
  adopt("vazs-p-running");
  container("vazs-p-outside", "elsewhere", false);
  adopt("vazs-p-outside");
  container("vazs-p-gone", set, false);
  adopt("vazs-p-gone");
  docker.docker_ok("rm vazs-p-gone");
  // Images: a dangling one of the set (its name moved to a newer one) and
  // the used one, also dangling now.
  const std::string dangling = build("vazs-p-image:1", set);
  build("vazs-p-image:1", set);
  build("vazs-p-used:1", set);
  ASSERT_EQ("[]", docker.docker_ok("image inspect -f '{{json .RepoTags}}' " + dangling));

  System::PruneOptions options;
  options.volumes_too = true;
  options.filters["label"] = {"vaztest=" + set};
  DockerError error;
  const boost::optional<System::PruneReport> report = System::prune(options, error);
  ASSERT_TRUE(report) << error.code << " " << error.message;

  EXPECT_EQ(sorted({stopped_kept, stopped_bare}), sorted(report->containers.deleted));
  EXPECT_EQ(Texts{"vazs-p-stopped"}, report->containers.profiles_removed);
  EXPECT_EQ(Texts{"vazs-p-net"}, report->networks.deleted);
  EXPECT_EQ(Texts{"vazs-p-volume"}, report->volumes.deleted);
  EXPECT_TRUE(holds(report->images.deleted, dangling));

  // What stays: the running container and its profile, the container
  // outside the set and its profile, the profile of the container gone
  // another way, the used network, volume and image, busybox.
  EXPECT_FALSE(exists("container", "vazs-p-stopped"));
  EXPECT_FALSE(exists("container", "vazs-p-bare"));
  EXPECT_FALSE(Profile::is_name("vazs-p-stopped"));
  EXPECT_TRUE(exists("container", "vazs-p-running"));
  EXPECT_TRUE(Profile::is_name("vazs-p-running"));
  EXPECT_TRUE(exists("container", "vazs-p-outside"));
  EXPECT_TRUE(Profile::is_name("vazs-p-outside"));
  EXPECT_TRUE(Profile::is_name("vazs-p-gone"));
  EXPECT_FALSE(exists("network", "vazs-p-net"));
  EXPECT_TRUE(exists("network", "vazs-p-net-used"));
  EXPECT_FALSE(exists("volume", "vazs-p-volume"));
  EXPECT_TRUE(exists("volume", "vazs-p-volume-used"));
  EXPECT_FALSE(exists("image", dangling));
  EXPECT_TRUE(exists("image", docker.docker_ok("inspect -f '{{.Image}}' vazs-p-running")));
  EXPECT_TRUE(exists("image", "vazs-p-image:1"));
  EXPECT_TRUE(exists("image", "busybox:latest"));

  // Again: nothing left to remove.
  const boost::optional<System::PruneReport> again = System::prune(options, error);
  ASSERT_TRUE(again) << error.code << " " << error.message;
  EXPECT_TRUE(again->containers.deleted.empty());
  EXPECT_TRUE(again->networks.deleted.empty());
  EXPECT_TRUE(again->volumes.deleted.empty());
  EXPECT_TRUE(again->images.deleted.empty());
  EXPECT_EQ(0u, again->space_reclaimed());
}

// A time between two engine times, as the engine's filters take it: Unix
// seconds with nine digits of fraction.
std::string between(const std::string& earlier, const std::string& later) {
  const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
  const boost::posix_time::ptime a = time_from_go(earlier);
  const boost::posix_time::ptime b = time_from_go(later);
  EXPECT_LT(a, b) << earlier << " " << later;
  const long long micros = ((a - epoch).total_microseconds() + (b - epoch).total_microseconds()) / 2;
  char text[40];
  std::snprintf(text, sizeof text, "%lld.%06lld000", micros / 1000000, micros % 1000000);
  return text;
}

TEST_F(SystemEngine, ContainerPruneTakesTheLabelAndUntilFilters) {
  const std::string older = container("vazs-c-older", "cprune", false);
  adopt("vazs-c-older");
  // The engine's clock must move on between the two creations.
  const std::string older_created = docker.docker_ok("inspect -f '{{.Created}}' vazs-c-older");
  const std::string newer = container("vazs-c-newer", "cprune", false);
  adopt("vazs-c-newer");
  container("vazs-c-other", "cprune-other", false);
  const std::string newer_created = docker.docker_ok("inspect -f '{{.Created}}' vazs-c-newer");

  DockerError error;
  EngineFilters filters{{"label", {"vaztest=cprune"}}, {"until", {between(older_created, newer_created)}}};
  const boost::optional<Container::PruneReport> first = Container::prune(filters, error);
  ASSERT_TRUE(first) << error.code << " " << error.message;
  EXPECT_EQ(Texts{older}, first->deleted);
  EXPECT_EQ(Texts{"vazs-c-older"}, first->profiles_removed);
  EXPECT_TRUE(exists("container", "vazs-c-newer"));
  EXPECT_TRUE(Profile::is_name("vazs-c-newer"));

  const boost::optional<Container::PruneReport> second = Container::prune({{"label", {"vaztest=cprune"}}}, error);
  ASSERT_TRUE(second) << error.code << " " << error.message;
  EXPECT_EQ(Texts{newer}, second->deleted);
  EXPECT_EQ(Texts{"vazs-c-newer"}, second->profiles_removed);
  EXPECT_TRUE(exists("container", "vazs-c-other"));

  // A filter the engine does not know: its status and text.
  DockerError refused;
  EXPECT_FALSE(Container::prune({{"colour", {"blue"}}}, refused));
  EXPECT_EQ(vaztest::engine_status("prune_unknown_filter_status"), refused.code) << refused.message;
  EXPECT_FALSE(refused.message.empty());
  EXPECT_TRUE(exists("container", "vazs-c-other"));
}

TEST_F(SystemEngine, ImagePruneTakesTheLabelAndUntilFiltersAndAll) {
  const std::string older = build("vazs-i-a:1", "iprune");
  build("vazs-i-a:1", "iprune");
  const std::string newer = build("vazs-i-b:1", "iprune");
  build("vazs-i-b:1", "iprune");
  const std::string other = build("vazs-i-c:1", "iprune-other");
  build("vazs-i-c:1", "iprune-other");
  const std::string older_created = docker.docker_ok("image inspect -f '{{.Created}}' " + older);
  const std::string newer_created = docker.docker_ok("image inspect -f '{{.Created}}' " + newer);

  DockerError error;
  const boost::optional<Image::PruneReport> first =
      Image::prune(false, {{"label", {"vaztest=iprune"}}, {"until", {between(older_created, newer_created)}}}, error);
  ASSERT_TRUE(first) << error.code << " " << error.message;
  // A built image goes with the layers only it had.
  EXPECT_TRUE(holds(first->deleted, older));
  EXPECT_FALSE(holds(first->deleted, newer));
  EXPECT_FALSE(holds(first->deleted, other));
  EXPECT_FALSE(exists("image", older));
  EXPECT_TRUE(exists("image", newer));
  EXPECT_TRUE(exists("image", other));

  const boost::optional<Image::PruneReport> second = Image::prune(false, {{"label", {"vaztest=iprune"}}}, error);
  ASSERT_TRUE(second) << error.code << " " << error.message;
  EXPECT_TRUE(holds(second->deleted, newer));
  EXPECT_FALSE(holds(second->deleted, other));
  EXPECT_TRUE(exists("image", "vazs-i-a:1"));

  // All: the tagged ones of the label no container uses go too, the used
  // one stays.
  container("vazs-i-user", "iprune", true, "", "vazs-i-b:1");
  DockerError refused;
  const boost::optional<Image::PruneReport> all = Image::prune(true, {{"label", {"vaztest=iprune"}}}, refused);
  if (vaztest::engine_status("image_prune_all_status") != 200) {
    EXPECT_FALSE(all);
    EXPECT_EQ(vaztest::engine_status("image_prune_all_status"), refused.code);
    EXPECT_NE(std::string::npos, refused.message.find(vaztest::engine_answer_in_json("image_prune_all_text"))) << refused.message;
    EXPECT_TRUE(exists("image", "vazs-i-a:1"));
    return;
  }
  ASSERT_TRUE(all) << refused.code << " " << refused.message;
  EXPECT_FALSE(exists("image", "vazs-i-a:1"));
  EXPECT_TRUE(exists("image", "vazs-i-b:1"));
  EXPECT_TRUE(exists("image", "vazs-i-c:1"));
  EXPECT_TRUE(exists("image", other));
  EXPECT_NE(all->untagged.end(), std::find_if(all->untagged.begin(), all->untagged.end(), [](const std::string& t) {
              return t.find("vazs-i-a:1") != std::string::npos;
            }));
  EXPECT_TRUE(exists("image", "busybox:latest"));
}

}  // namespace
