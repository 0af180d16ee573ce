/*
 * Sends profiles, turned into JSON by Profile::to_container_json, to the real engine as create
 * requests, and inspects the containers to see what the engine made of them. A table pairs a
 * function that fills a profile with one that checks the inspection. The same inspection then goes
 * through Profile::from_container_json, which shows what survives the way back. Requests travel
 * over the package's own Connection, while the docker command does set-up and clean-up. The share
 * table and the container vazmap-db must be in place before the cases run.
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "support/engine_differences.h"
#include "support/free_port.h"
#include "support/real_engine.h"
#include "support/share_table.h"
#include "vazivedereziv/connection.h"
#include "vazivedereziv/http_request.h"
#include "vazivedereziv/message.h"
#include "vazivedereziv/profile.h"

namespace {

using vaztest::RealEngine;
using vaztest::shell_quote;

// The raw body is kept beside the parsed one for failure messages. The json stays null when the
// body is not JSON.
struct Reply {
  int status = 0;
  std::string body;
  Json::Value json;
};

// Sends one request and waits for its answer. An empty name leaves the query out, as the
// inspection needs; the create call passes the container's name there.
Reply exchange(HTTPRequest::Method method, const std::string& path, const std::string& name,
               const std::string& body) {
  HTTPRequest request;
  request.method = method;
  request.path = path;
  if (!name.empty()) request.query["name"] = name;
  // The engine's create call takes its settings as a JSON body, and this header says so.
  if (method == HTTPRequest::POST) request.headers["Content-Type"] = "application/json";
  request.body = body;
  Message message;
  Reply reply;
  // An ASSERT cannot be used in a function that returns a value, so a failed send is recorded and
  // the caller's check of the status stops the test.
  EXPECT_TRUE(Connection::Get().send(request.render(), message)) << path;
  reply.status = message.parser.status_code;
  reply.body = message.body.str();
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  // The parse result is not checked; callers look at the status first and print the raw body if it
  // is wrong.
  reader->parse(reply.body.data(), reply.body.data() + reply.body.size(), &reply.json, &errors);
  return reply;
}

// Used for the expected values, so a mistake in one of the literals fails with its text and is not
// taken for a wrong answer of the engine.
Json::Value parse(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
  return value;
}

// Objects are written with their keys sorted, so two values with the same members give the same
// text whatever order they came in. The order of arrays still counts.
std::string styled(const Json::Value& value) { return Json::StyledWriter().write(value); }

PortBinding port(int32_t container_port, int32_t host_port, PortBinding::Type type) {
  PortBinding binding;
  binding.container_port = container_port;
  binding.host_port = host_port;
  binding.type = type;
  return binding;
}

// Goes before each container name used here, "db" becoming "vazmap-db", so clean-up touches no
// container with another kind of name.
const char kPrefix[] = "vazmap-";

// One profile sent to the engine, and what its inspection must show.
struct EngineCase {
  std::string name;  // without the prefix
  // Starts from a profile with only its image set, so each case shows the effect of the few
  // members it changes.
  std::function<void(Profile&)> fill;
  std::function<void(const Json::Value& inspection)> check;
  std::vector<PortBinding> read_back_ports;  // what from_container_json gives, by key
};

// Holds a temporary folder that plays the part of a shared volume, and the names of the containers
// to remove at the end.
class MappingEngineTest : public ::testing::Test {
 protected:
  const RealEngine& engine = RealEngine::get();
  std::vector<std::string> containers;
  std::string folder;  // the volume that holds the test share
  std::string share_folder;
  std::string data_folder;

  void SetUp() override {
    // mkdtemp writes the generated name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char folder_template[] = "/tmp/vazmap-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder_template));
    folder = folder_template;
    share_folder = folder + "/vmshare";
    data_folder = share_folder + "/data";
    ASSERT_EQ(0, mkdir(share_folder.c_str(), 0755));
    ASSERT_EQ(0, mkdir(data_folder.c_str(), 0755));
    // The name is fixed, so a container left over from an interrupted run would make the later
    // "run --name" fail.
    remove_containers({"db"});
  }

  void TearDown() override {
    // Containers go before the folders, since one of them has the data folder bound.
    remove_containers(containers);
    remove_containers({"db"});
    // Only the folders made above, all below /tmp.
    if (folder.compare(0, 12, "/tmp/vazmap-") == 0 && folder.size() > 12) {
      // rmdir removes empty folders only, so the order runs from the innermost outwards.
      rmdir(data_folder.c_str());
      rmdir(share_folder.c_str());
      rmdir(folder.c_str());
    }
  }

  // Takes names without the prefix and removes them with one command. Its result is ignored, so
  // names that do not exist, or an empty list, do not fail the test.
  void remove_containers(const std::vector<std::string>& names) {
    std::string arguments = "rm -f";
    for (const std::string& name : names) arguments += " " + shell_quote(kPrefix + name);
    engine.docker(arguments);
  }
};

TEST_F(MappingEngineTest, CreateBodiesAreTakenAndReadBack) {
  vaztest::ShareTable shares;
  // Makes "/vmshare/data" in a profile stand for the data folder on the host. The bind case needs
  // this in both directions, when creating and when reading back.
  shares.add("vmshare", share_folder);
  // The links case names this container, and it has to exist when the link is made. The sleep
  // keeps it running meanwhile.
  engine.docker_ok("run -d --name vazmap-db busybox:latest sleep 600");
  const std::string bind_source = data_folder;
  // Static, so that the cases' functions see them without a capture. The
  // two host ports of one container port rise, as Podman lists them.
  static const uint16_t port_a = vaztest::free_port();
  static const uint16_t port_b = vaztest::free_port();
  // If the free ports were 40002 and 40001, web would be 40001 and web2 40002, whichever was found
  // first.
  static const uint16_t web = std::min(port_a, port_b);
  static const uint16_t web2 = std::max(port_a, port_b);
  static const uint16_t dns = vaztest::free_port();

  const std::vector<EngineCase> cases = {
      {"command",
       [](Profile& p) { p.cmd = "sh -c 'echo \"hello world\"; sleep 1' $'tab\\there' \\$HOME"; },
       [](const Json::Value& c) {
         // The command is split as a shell would do it, into five arguments. The single quotes
         // keep the inner double quotes, $'...' turns \t into a real tab, and the escaped dollar
         // leaves $HOME as plain text.
         EXPECT_EQ(styled(parse(R"(["sh", "-c", "echo \"hello world\"; sleep 1", "tab\there", "$HOME"])")),
                   styled(c["Config"]["Cmd"]));
       },
       {}},
      {"environment",
       [](Profile& p) {
         p.env_variables["GREETING"] = "hello world";
         // The value has an equals sign of its own, so reading "B=x=y" back has to split at the
         // first one.
         p.env_variables["B"] = "x=y";
         p.env_variables["EMPTY"] = "";
         p.memory_limit = 64 * 1024 * 1024;
         p.cpu_priority = 512;
       },
       [](const Json::Value& c) {
         std::vector<std::string> env;
         for (const Json::Value& entry : c["Config"]["Env"]) env.push_back(entry.asString());
         // The entries are searched for because the image may add variables of its own, such as
         // PATH.
         for (const char* wanted : {"GREETING=hello world", "B=x=y", "EMPTY="}) {
           EXPECT_NE(env.end(), std::find(env.begin(), env.end(), wanted)) << wanted;
         }
         EXPECT_EQ(67108864, c["HostConfig"]["Memory"].asInt64());
         EXPECT_EQ(512, c["HostConfig"]["CpuShares"].asInt64());
       },
       {}},
      {"privileged",
       [](Profile& p) { p.priviledged = p.enable_publish_all_ports = true; },
       [](const Json::Value& c) {
         EXPECT_TRUE(c["HostConfig"]["Privileged"].asBool());
         EXPECT_EQ(vaztest::engine_does("publish_all_ports_kept"), c["HostConfig"]["PublishAllPorts"].asBool());
       },
       {}},
      {"ports",
       [](Profile& p) {
         // The two bindings of port 80 are given with another port between them, so the mapping
         // has to gather them under one "80/tcp" key.
         p.port_bindings = {port(80, web, PortBinding::tcp), port(53, dns, PortBinding::udp),
                            port(80, web2, PortBinding::tcp)};
       },
       [](const Json::Value& c) {
         const auto bound = [](uint16_t host_port) {
           return R"({"HostIp": "0.0.0.0", "HostPort": ")" + std::to_string(host_port) + "\"}";
         };
         EXPECT_EQ(styled(parse("{\"53/udp\": [" + bound(dns) + "], \"80/tcp\": [" + bound(web) +
                                ", " + bound(web2) + "]}")),
                   styled(c["HostConfig"]["PortBindings"]));
         EXPECT_TRUE(c["Config"]["ExposedPorts"].isMember("80/tcp"));
         EXPECT_TRUE(c["Config"]["ExposedPorts"].isMember("53/udp"));
       },
       {port(53, dns, PortBinding::udp), port(80, web, PortBinding::tcp)}},
      {"links",
       [](Profile& p) {
         Link link;
         link.link_container = "vazmap-db";
         link.alias = "db";
         p.links = {link};
       },
       [](const Json::Value& c) {
         // The engine writes a link as the target, then the linking container with the alias:
         // "/vazmap-db:/vazmap-links/db".
         EXPECT_EQ(styled(parse(R"(["/vazmap-db:/vazmap-links/db"])")), styled(c["HostConfig"]["Links"]));
       },
       {}},
      {"bind",
       [](Profile& p) {
         VolumeBinding binding;
         binding.host_volume_file = "/vmshare/data";
         binding.mount_point = "/data";
         binding.type = "rw";
         VolumeBinding lost = binding;
         lost.host_volume_file = "/nosuch/data";
         lost.mount_point = "/lost";
         // The binding whose share does not exist comes first, to show that it is left out without
         // taking the good one with it.
         p.volume_bindings = {lost, binding};
       },
       [&bind_source](const Json::Value& c) {
         Json::Value expected(Json::arrayValue);
         expected.append(bind_source + ":/data:" + vaztest::engine_answer("bind_mode_read_back"));
         EXPECT_EQ(styled(expected), styled(c["HostConfig"]["Binds"]));
       },
       {}},
      {"unresolved",
       [](Profile& p) {
         VolumeBinding lost;
         lost.host_volume_file = "/nosuch/data";
         lost.mount_point = "/lost";
         lost.type = "rw";
         p.volume_bindings = {lost};
       },
       [](const Json::Value& c) {
         // With its only binding left out the container is still created, and the engine may show
         // the empty list as null or as an empty array.
         EXPECT_TRUE(c["HostConfig"]["Binds"].isNull() || c["HostConfig"]["Binds"].empty())
             << styled(c["HostConfig"]["Binds"]);
       },
       {}},
  };

  for (const EngineCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = kPrefix + c.name;
    // Noted before the request, so TearDown removes the container even if a check below ends the
    // test.
    containers.push_back(c.name);
    Profile profile;
    profile.image = "busybox:latest";
    c.fill(profile);
    const Json::Value body = profile.to_container_json();
    const Reply created = exchange(HTTPRequest::POST, "/containers/create", name, styled(body));
    const int status =
        c.name == std::string("links") ? static_cast<int>(vaztest::engine_status("links_status")) : 201;
    // Both the answer and the body that was sent are printed, which is what one needs to see why
    // the engine refused.
    ASSERT_EQ(status, created.status) << created.body << "\n" << styled(body);
    // A refused container does not exist, so there is nothing to inspect.
    if (status != 201) continue;  // refused, as this engine does

    const Reply inspected = exchange(HTTPRequest::GET, "/containers/" + name + "/json", "", "");
    ASSERT_EQ(200, inspected.status) << inspected.body;
    EXPECT_EQ("/" + name, inspected.json["Name"].asString());
    EXPECT_EQ(profile.priviledged, inspected.json["HostConfig"]["Privileged"].asBool());
    // True when the profile asked for it and this engine also keeps the setting; the way back is
    // held to the same value.
    const bool publish_all = profile.enable_publish_all_ports && vaztest::engine_does("publish_all_ports_kept");
    EXPECT_EQ(publish_all, inspected.json["HostConfig"]["PublishAllPorts"].asBool());
    c.check(inspected.json);

    const boost::shared_ptr<Profile> back = Profile::from_container_json(inspected.json);
    ASSERT_TRUE(back);
    // The loop goes over the variables that were sent, so extra ones from the image are allowed in
    // the profile read back.
    for (const auto& entry : profile.env_variables) {
      ASSERT_EQ(1u, back->env_variables.count(entry.first)) << entry.first;
      EXPECT_EQ(entry.second, back->env_variables.at(entry.first));
    }
    EXPECT_EQ(profile.priviledged, back->priviledged);
    EXPECT_EQ(publish_all, back->enable_publish_all_ports);
    // The ports case sends three bindings and expects two: 53/udp first, then 80/tcp with its
    // first host port, web, alone.
    ASSERT_EQ(c.read_back_ports.size(), back->port_bindings.size());
    for (std::size_t i = 0; i < c.read_back_ports.size(); ++i) {
      EXPECT_EQ(c.read_back_ports[i].container_port, back->port_bindings[i].container_port);
      EXPECT_EQ(c.read_back_ports[i].host_port, back->port_bindings[i].host_port);
      EXPECT_EQ(c.read_back_ports[i].type, back->port_bindings[i].type);
    }
    // The engine's binds come back as share bindings (the lost one was
    // never bound); its other keys are not taken over.
    if (c.name == std::string("bind")) {
      ASSERT_EQ(1u, back->volume_bindings.size());
      EXPECT_EQ(VolumeBinding::share, back->volume_bindings[0].kind);
      // The engine reports the host's folder, and reading it back has to turn that into the
      // share's path again.
      EXPECT_EQ("/vmshare/data", back->volume_bindings[0].host_volume_file);
      EXPECT_EQ("/data", back->volume_bindings[0].mount_point);
      EXPECT_EQ(vaztest::engine_answer("bind_mode_read_back"), back->volume_bindings[0].type);
    } else {
      EXPECT_TRUE(back->volume_bindings.empty());
    }
    EXPECT_EQ("", back->cmd);
    EXPECT_TRUE(back->links.empty());
    // The environment case sent 512 shares and 67108864 bytes, and still 50 and 0 are expected:
    // these two are not read from the inspection.
    EXPECT_EQ(50, back->cpu_priority);
    EXPECT_EQ(0, back->memory_limit);
  }
}

}  // namespace
