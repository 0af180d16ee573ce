// Requests that Docker and Podman answer differently, each seen on the
// engine under test as its row of tests/support/engine_differences.tsv says
// (so that a row that no longer holds fails here), and where the library
// gives one answer on both engines, that answer.

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>
#include <json/reader.h>

#include "support/engine_differences.h"
#include "support/engine_test.h"
#include "support/real_engine.h"
#include "support/request_builder.h"
#include "vazivedereziv/vazivedereziv.h"

namespace {

using vaztest::engine_answer;
using vaztest::engine_status;
using vaztest::kServe;
using vaztest::make_request;
using vaztest::shell_quote;
using vaztest::wait_until;

const std::map<std::string, std::string> kJson = {{"Content-Type", "application/json"}};

boost::posix_time::ptime now() { return boost::posix_time::microsec_clock::universal_time(); }

class Differences : public vaztest::EngineTest {
 protected:
  struct Reply {
    unsigned status = 0;
    std::string body;
  };

  // One request as it stands, on the process's connection.
  static Reply send(const HTTPRequest& request) {
    Message message;
    EXPECT_TRUE(Connection::Get().send(request.render(), message)) << request.render();
    Reply reply;
    reply.status = message.parser.status_code;
    reply.body = message.body.str();
    return reply;
  }

  static Json::Value body_json(const Reply& reply) {
    Json::Value value;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(reply.body, value, false)) << reply.body;
    return value;
  }

  std::string inspect(const std::string& name, const std::string& format) const {
    return docker.docker_ok("inspect -f " + shell_quote(format) + " " + shell_quote(name));
  }
  std::string inspect_image(const std::string& name, const std::string& format) const {
    return docker.docker_ok("image inspect -f " + shell_quote(format) + " " + shell_quote(name));
  }

  static Profile profile_of(const std::string& name, const std::string& cmd) {
    Profile profile;
    profile.name = name;
    profile.image = "busybox:latest";
    profile.cmd = cmd;
    return profile;
  }

  // A running container of kServe, paused.
  void run_paused(const std::string& name) {
    run_detached(name);
    docker.docker_ok("pause " + name);
    ASSERT_EQ("true", inspect(name, "{{.State.Paused}}"));
  }

  // The events of the container name (or the names it begins, where the
  // engine takes that) between since and until, as the library hands them.
  static std::vector<std::string> actions(const std::string& name, const boost::posix_time::ptime& since,
                                          const boost::posix_time::ptime& until, bool& ok) {
    std::vector<std::string> seen;
    DockerError error;
    ok = EngineEvent::watch({{"type", {"container"}}, {"container", {name}}}, since, until,
                            [&seen](const EngineEvent& event) {
                              seen.push_back(event.action);
                              return true;
                            },
                            error);
    EXPECT_TRUE(ok) << error.code << " " << error.message;
    return seen;
  }
};

// ------------------------------------------------------------ requests as they stand

TEST_F(Differences, AnAPIVersionAboveTheEnginesOwn) {
  const Reply reply = send(make_request(HTTPRequest::GET, "/v1.99/version"));
  EXPECT_EQ(engine_status("api_version_too_new_status"), reply.status) << reply.body;
}

TEST_F(Differences, CreateWithANameTheEngineCannotTake) {
  const std::string body = "{\"Image\": \"busybox:latest\", \"Cmd\": [\"true\"]}";
  const Reply reply =
      send(make_request(HTTPRequest::POST, "/containers/create", {{"name", "vazd bad"}}, kJson, body));
  EXPECT_EQ(engine_status("create_invalid_name_status"), reply.status) << reply.body;

  // The library judges the name itself and sends nothing: 599 on both.
  DockerError error;
  EXPECT_FALSE(Container::create(profile_of("vazd bad", "true"), error));
  EXPECT_EQ(599, error.code) << error.message;
}

// ------------------------------------------------------------ the lifecycle

TEST_F(Differences, StartOfACommandTheImageLacks) {
  make("vazd-nocmd", "busybox:latest /no/such/command");
  DockerError error;
  Container::start("vazd-nocmd", error);
  EXPECT_EQ(engine_status("start_missing_command_status"), error.code) << error.message;
  EXPECT_NE(std::string::npos, error.message.find("no such file or directory")) << error.message;
  EXPECT_EQ("false", inspect("vazd-nocmd", "{{.State.Running}}"));
}

TEST_F(Differences, AMemoryLimitOf4MiB) {
  Profile profile = profile_of("vazd-4mib", "sleep 300");
  profile.memory_limit = 4 * 1024 * 1024;
  made.insert(profile.name);
  DockerError error;
  const boost::shared_ptr<Container> created = Container::create(profile, error);
  EXPECT_EQ(engine_status("memory_4mib_create_status") == 201, static_cast<bool>(created))
      << error.code << " " << error.message;
  if (!created) {
    EXPECT_EQ(engine_status("memory_4mib_create_status"), error.code);
    EXPECT_NE(std::string::npos, error.message.find(engine_answer("memory_4mib_create_text"))) << error.message;
    return;
  }
  EXPECT_EQ("4194304", inspect(profile.name, "{{.HostConfig.Memory}}"));
  // Here the start fails at times (runc does not always fit in 4 MiB).
  Container::start(profile.name, error);
  EXPECT_TRUE(error.code == 0 || error.code == engine_status("memory_4mib_start_status")) << error.message;
}

TEST_F(Differences, APrivilegedContainerStartsOnPodmanOnly) {
  make("vazd-privileged", "--privileged busybox:latest sleep 300");
  DockerError error;
  Container::start("vazd-privileged", error);
  EXPECT_EQ(vaztest::recorded_code("privileged_start_status", 0), error.code) << error.message;
  EXPECT_EQ(engine_status("privileged_start_status") == 204 ? "true" : "false",
            inspect("vazd-privileged", "{{.State.Running}}"));
}

// Docker stops and restarts a paused container; Podman refuses, so the
// library unpauses it and asks again: stopped (restarted) on both, the
// record untouched.
TEST_F(Differences, StopAndRestartOfAPausedContainer) {
  run_paused("vazd-paused-stop");
  const Reply stopped =
      send(make_request(HTTPRequest::POST, "/containers/vazd-paused-stop/stop", {{"t", "1"}}));
  EXPECT_EQ(engine_status("stop_paused_status"), stopped.status) << stopped.body;
  run_paused("vazd-paused-restart");
  const Reply restarted =
      send(make_request(HTTPRequest::POST, "/containers/vazd-paused-restart/restart", {{"t", "1"}}));
  EXPECT_EQ(engine_status("restart_paused_status"), restarted.status) << restarted.body;

  run_paused("vazd-paused");
  DockerError error{7, "untouched"};
  Container::stop("vazd-paused", error);
  EXPECT_EQ(7, error.code) << error.message;
  EXPECT_EQ("false false", inspect("vazd-paused", "{{.State.Running}} {{.State.Paused}}"));

  docker.docker_ok("start vazd-paused");
  docker.docker_ok("pause vazd-paused");
  const std::string started = inspect("vazd-paused", "{{.State.StartedAt}}");
  Container::restart("vazd-paused", error);
  EXPECT_EQ(7, error.code) << error.message;
  EXPECT_EQ("true false", inspect("vazd-paused", "{{.State.Running}} {{.State.Paused}}"));
  EXPECT_NE(started, inspect("vazd-paused", "{{.State.StartedAt}}"));
}

// Docker waits longer before each restart (a tenth of a second, doubled
// each time): the seventh restart comes after six such waits, 6.3 s or
// more however idle the machine. Podman restarts at once.
TEST_F(Differences, TheRestartBackOff) {
  make("vazd-backoff", "--restart always busybox:latest false");
  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  docker.docker_ok("start vazd-backoff");
  ASSERT_TRUE(wait_until([this] { return std::stoi(inspect("vazd-backoff", "{{.RestartCount}}")) >= 7; }));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (engine_answer("restart_back_off").compare(0, 3, "yes") == 0) {
    EXPECT_GE(seconds, 6.3);
  } else {
    // Without back-off the seven restarts come well within that, also on a
    // loaded machine (about a second here when idle).
    EXPECT_LT(seconds, 6.3);
  }
  // Podman's forced removal fails now and then while it restarts the
  // container: asked again until it is gone.
  EXPECT_TRUE(wait_until([this] {
    docker.docker("rm -f vazd-backoff");
    return docker.docker("inspect vazd-backoff").status != 0;
  }));
}

TEST_F(Differences, WaitForAContainerThatNeverRan) {
  make("vazd-never", "busybox:latest true");
  const Reply reply =
      send(make_request(HTTPRequest::POST, "/containers/vazd-never/wait", {{"condition", "not-running"}}));
  ASSERT_EQ(200u, reply.status) << reply.body;
  EXPECT_EQ(std::stoll(engine_answer("wait_never_started_code")), body_json(reply)["StatusCode"].asInt64());

  // The library's one answer: 0, the exit code both inspections give it.
  DockerError error{7, "untouched"};
  EXPECT_EQ(boost::optional<int64_t>(0), Container::wait("vazd-never", error));
  EXPECT_EQ(7, error.code) << error.message;
  // A container that ran keeps its own code.
  run_detached("vazd-ran", "exit 5");
  EXPECT_EQ(boost::optional<int64_t>(5), Container::wait("vazd-ran", error));
}

TEST_F(Differences, ExecOfACommandTheContainerLacks) {
  run_detached("vazd-exec");
  ExecOptions options;
  options.cmd = {"/no/such/command"};
  DockerError error;
  const boost::optional<int64_t> code =
      Exec::run("vazd-exec", options, [](StdStream, const std::string&) { return true; }, error);
  ASSERT_TRUE(code) << error.code << " " << error.message;
  EXPECT_EQ(static_cast<int64_t>(engine_status("exec_missing_command_code")), *code);
}

TEST_F(Differences, TheEnvironmentOfAStartedContainer) {
  made.insert("vazd-env");
  DockerError error;
  Profile profile = profile_of("vazd-env", "sleep 300");
  profile.env_variables["A"] = "1";
  ASSERT_TRUE(Container::create(profile, error)) << error.code << " " << error.message;
  const std::string created = inspect("vazd-env", "{{json .Config.Env}}");
  Container::start("vazd-env", error);
  ASSERT_EQ(0, error.code) << error.message;
  const std::string started = inspect("vazd-env", "{{json .Config.Env}}");
  EXPECT_EQ(engine_answer("env_added_on_start") == "none", created == started) << created << "\n" << started;
  EXPECT_EQ(engine_answer("env_added_on_start") != "none", started.find("\"HOME=/root\"") != std::string::npos)
      << started;
}

TEST_F(Differences, InspectionOfAnUnknownImage) {
  DockerError error;
  EXPECT_TRUE(Image::inspect("vazd/absent:v0", error).isNull());
  EXPECT_EQ(404, error.code);
  EXPECT_NE(std::string::npos, error.message.find(vaztest::engine_answer_in_json("no_such_image_inspect_text",
                                                                                 "vazd/absent:v0")))
      << error.message;
}

TEST_F(Differences, StatsAndWaitOfAnUnknownContainer) {
  DockerError stats;
  EXPECT_FALSE(Container::stats("vazd-missing", stats));
  EXPECT_EQ(404, stats.code);
  const std::string stats_text = engine_answer("stats_no_such_container_text", "vazd-missing");
  if (stats_text == "an empty body") {
    EXPECT_EQ("", stats.message);
  } else {
    EXPECT_NE(std::string::npos, stats.message.find(stats_text)) << stats.message;
  }
  DockerError wait;
  EXPECT_FALSE(Container::wait("vazd-missing", wait));
  EXPECT_EQ(404, wait.code);
  EXPECT_NE(std::string::npos, wait.message.find(engine_answer("wait_no_such_container_text", "vazd-missing")))
      << wait.message;
}

// Host folders that exist on every machine, bound read-only into a
// container that never starts.
TEST_F(Differences, BindingsAsInspectGivesThemBack) {
  // Sent as they stand: the docker command reorders its -v bindings.
  made.insert("vazd-binds");
  const Reply created = send(make_request(
      HTTPRequest::POST, "/containers/create", {{"name", "vazd-binds"}}, kJson,
      "{\"Image\": \"busybox:latest\", \"Cmd\": [\"true\"],"
      " \"HostConfig\": {\"Binds\": [\"/usr/./lib:/first:ro\", \"/etc:/second:ro\"]}}"));
  ASSERT_EQ(201u, created.status) << created.body;
  const std::string dotted = engine_answer("bind_source_read_back") == "/a/./b" ? "/usr/./lib" : "/usr/lib";
  const std::string first = "\"" + dotted + ":/first:" + engine_answer("bind_ro_mode_read_back") + "\"";
  const std::string second = "\"/etc:/second:" + engine_answer("bind_ro_mode_read_back") + "\"";
  EXPECT_EQ(engine_answer("bind_order_read_back") == "as given" ? "[" + first + "," + second + "]"
                                                                : "[" + second + "," + first + "]",
            inspect("vazd-binds", "{{json .HostConfig.Binds}}"));
}

// ------------------------------------------------------------ records read back

TEST_F(Differences, TheMembersOfAnErrorBody) {
  const Reply reply = send(make_request(HTTPRequest::GET, "/containers/vazd-missing/json"));
  ASSERT_EQ(404u, reply.status);
  std::string members;
  for (const std::string& member : body_json(reply).getMemberNames()) {
    members += (members.empty() ? "" : ", ") + member;
  }
  EXPECT_EQ(engine_answer("error_body_keys"), members);
}

TEST_F(Differences, OneSampleOfStats) {
  run_detached("vazd-stats");
  const Reply running = send(make_request(HTTPRequest::GET, "/containers/vazd-stats/stats", {{"stream", "false"}}));
  ASSERT_EQ(200u, running.status) << running.body;
  EXPECT_EQ(vaztest::engine_does("stats_previous_sample"),
            body_json(running)["precpu_stats"]["system_cpu_usage"].asUInt64() > 0)
      << running.body;
  make("vazd-stats-created", "busybox:latest true");
  const Reply created =
      send(make_request(HTTPRequest::GET, "/containers/vazd-stats-created/stats", {{"stream", "false"}}));
  EXPECT_EQ(200u, created.status);
  EXPECT_EQ(engine_answer("stats_stopped_body") == "an empty body", created.body.empty()) << created.body;
}

TEST_F(Differences, TheUpdateEndpoint) {
  make("vazd-update", "busybox:latest true");
  const Reply reply = send(make_request(HTTPRequest::POST, "/containers/vazd-update/update", {}, kJson, "{}"));
  EXPECT_EQ(vaztest::engine_does("update_endpoint") ? 200u : 404u, reply.status) << reply.body;
}

TEST_F(Differences, DigestsAndHistoryOfTheImportedImage) {
  EXPECT_EQ(engine_answer("image_digests_of_imported") == "none",
            inspect_image("busybox:latest", "{{json .RepoDigests}}") == "[]");
  const Reply history = send(make_request(HTTPRequest::GET, "/images/busybox:latest/history"));
  ASSERT_EQ(200u, history.status);
  const std::string id = body_json(history)[0]["Id"].asString();
  EXPECT_EQ(engine_answer("history_layer_ids").compare(0, 7, "sha256:") == 0, id.compare(0, 7, "sha256:") == 0)
      << id;
}

TEST_F(Differences, TheNamesOfLimitsReadBack) {
  made.insert("vazd-ulimits");
  const Reply created = send(make_request(
      HTTPRequest::POST, "/containers/create", {{"name", "vazd-ulimits"}}, kJson,
      "{\"Image\": \"busybox:latest\", \"Cmd\": [\"true\"],"
      " \"HostConfig\": {\"Ulimits\": [{\"Name\": \"nofile\", \"Soft\": 1024, \"Hard\": 2048}]}}"));
  ASSERT_EQ(201u, created.status) << created.body;
  const std::string answer = engine_answer("ulimit_names_read_back");
  EXPECT_EQ(answer.substr(0, answer.find(' ')), inspect("vazd-ulimits", "{{(index .HostConfig.Ulimits 0).Name}}"));
}

TEST_F(Differences, RenameOfAContainerStoppedAndStartedAgain) {
  run_detached("vazd-rename");
  made.insert("vazd-renamed");
  docker.docker_ok("stop -t 1 vazd-rename");
  docker.docker_ok("start vazd-rename");
  const Reply reply =
      send(make_request(HTTPRequest::POST, "/containers/vazd-rename/rename", {{"name", "vazd-renamed"}}));
  EXPECT_EQ(engine_status("rename_after_restart"), reply.status) << reply.body;
}

// Docker runs a container's check on its interval; Podman leaves it to
// systemd timers, which this service has not: there it stays "starting"
// (looked at for five intervals).
TEST_F(Differences, HealthChecksOnTheirInterval) {
  make("vazd-health", "--health-cmd true --health-interval 1s busybox:latest sleep 300");
  docker.docker_ok("start vazd-health");
  const auto healthy = [this] { return inspect("vazd-health", "{{.State.Health.Status}}") == "healthy"; };
  ASSERT_EQ(vaztest::engine_does("health_checks_run"), vaztest::engine_does("health_checks_run_alone"));
  if (vaztest::engine_does("health_checks_run")) {
    EXPECT_TRUE(wait_until(healthy));
  } else {
    EXPECT_FALSE(wait_until(healthy, 5));
    EXPECT_EQ("starting", inspect("vazd-health", "{{.State.Health.Status}}"));
  }
}

// ------------------------------------------------------------ events

TEST_F(Differences, EventsOfANameBeginningAndOfAWindowThatEnded) {
  const boost::posix_time::ptime since = now() - boost::posix_time::seconds(1);
  made.insert("vazd-events-one");
  docker.docker_ok("run --name vazd-events-one busybox:latest true");
  docker.docker_ok("rm vazd-events-one");
  const boost::posix_time::ptime ended = now() + boost::posix_time::seconds(1);

  bool ok = false;
  // The name's beginning, in a window still open when asked for.
  const std::vector<std::string> by_beginning =
      actions("vazd-events", since, now() + boost::posix_time::seconds(2), ok);
  EXPECT_EQ(engine_answer("events_name_prefix_filter") == "yes", !by_beginning.empty());

  // The whole name, in a window whose end has passed: a success either way.
  ASSERT_TRUE(wait_until([&ended] { return now() > ended + boost::posix_time::seconds(1); }));
  const std::vector<std::string> past = actions("vazd-events-one", since, ended, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(engine_answer("events_ended_window") == "none", past.empty());
}

// Podman reports a container's end as "die" but filters on "died": the
// library asks for both, so that "die" finds it on both engines.
TEST_F(Differences, TheEventFilterForAContainersEnd) {
  const boost::posix_time::ptime since = now() - boost::posix_time::seconds(1);
  const std::string since_text = std::to_string((since - boost::posix_time::from_time_t(0)).total_seconds());
  made.insert("vazd-die");
  docker.docker_ok("run --name vazd-die busybox:latest true");
  // As the engine filters it: the docker command sends the filter unchanged.
  const std::string until_text = std::to_string((now() - boost::posix_time::from_time_t(0)).total_seconds() + 2);
  const std::string raw = docker.docker_ok("events --since " + since_text + " --until " + until_text +
                                           " --filter container=vazd-die --filter event=die --format '{{.Action}}'");
  EXPECT_EQ(engine_answer("die_event_filter") == "yes" ? "die" : "", raw);

  // Through the library, with no end: the callback stops at the event (the
  // handle only bounds a failure).
  StopHandle guard;
  guard.stop_after(std::chrono::seconds(60));
  std::vector<std::string> seen;
  DockerError error;
  EXPECT_TRUE(EngineEvent::watch({{"container", {"vazd-die"}}, {"event", {"die"}}}, since,
                                 boost::posix_time::ptime(),
                                 [&seen](const EngineEvent& event) {
                                   seen.push_back(event.action);
                                   return false;
                                 },
                                 error, guard))
      << error.code << " " << error.message;
  EXPECT_EQ(std::vector<std::string>{"die"}, seen);
}

}  // namespace
