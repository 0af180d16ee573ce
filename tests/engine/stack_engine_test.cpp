// Stacks against the real engine: a web server, a database that becomes
// healthy after a delay and a one-shot migration come up in order, again
// without change, again after one service changed, and go down.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include "support/engine_differences.h"
#include "support/engine_test.h"
#include "support/free_port.h"
#include "support/real_engine.h"
#include "support/scratch.h"
#include "support/text_file.h"
#include "support/share_table.h"
#include "vazivedereziv/profile.h"
#include "vazivedereziv/stack.h"
#include "vazivedereziv/timestamps.h"

namespace {

using vaztest::shell_quote;

using vaztest::read_text;
using vaztest::write_text;

class StackEngine : public vaztest::EngineTest {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place; root_ then takes the finished
    // path.
    char pattern[] = "/tmp/vaz-stack-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    apps_ = root_ + "/apps";
    // The project's name is this run's own: two engines' runs may share a
    // machine.
    project_ = "vazstack" + std::to_string(::getpid());
    folder_ = apps_ + "/" + project_;
    // mkdir makes one level at a time, so the parent comes before the child. A failed ASSERT here
    // ends SetUp, and gtest then skips the test body but still runs TearDown.
    ASSERT_EQ(::mkdir(apps_.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((folder_ + "/data").c_str(), 0755), 0);
    shares_.add("apps", apps_);
    const std::string fixtures = std::string(VAZTEST_SOURCE_DIR) + "/tests/stacks/";
    write_text(folder_ + "/compose.yaml", read_text(fixtures + "webapp.yaml"));
    write_text(folder_ + "/.env", read_text(fixtures + ".env"));
    environment_ = {{"STACK_NAME", project_},
                    {"WEB_IMAGE", "busybox:latest"},
                    {"WEB_PORT", std::to_string(vaztest::free_port())}};
  }
  // Takes the stack down with its volumes before the scratch folder goes. The result is ignored on
  // purpose: a test may already have taken its stack down, or never have brought one up.
  void TearDown() override {
    DockerError ignored;
    Stack::down(project_, true, ignored);
    vaztest::remove_scratch(root_);
    EngineTest::TearDown();
  }

  // Parses the file afresh on each call, with environment_ as it is then, so a test picks up a
  // change by calling it again. A function that returns a value cannot use ASSERT, so a failure
  // here does not end the test; callers check the pointer before they dereference it.
  boost::shared_ptr<Stack> read() {
    DockerError error;
    const auto stack = Stack::read(folder_ + "/compose.yaml", environment_, "", error);
    EXPECT_TRUE(stack) << error.message;
    return stack;
  }
  // For project "vazstack42" and service "web" this gives "vazstack42-web-1". It does not hold for
  // a service that sets container_name.
  std::string container(const std::string& service) const { return project_ + "-" + service + "-1"; }
  // docker inspect answers with a JSON array even for a single container, hence the first element.
  // The argument may be a name or an id.
  Json::Value inspect(const std::string& name) const {
    Json::Value value;
    Json::Reader().parse(docker.docker_ok("inspect " + shell_quote(name)), value, false);
    return value[0];
  }
  // Times are compared as times, not as text: Go drops trailing zeros from the fraction, so
  // "05.1Z" would sort after "05.15Z" although it is earlier.
  boost::posix_time::ptime time_of(const Json::Value& text) const { return time_from_go(text.asString()); }

  std::string root_;
  std::string apps_;
  std::string folder_;
  std::string project_;
  std::map<std::string, std::string> environment_;
  vaztest::ShareTable shares_;
};

TEST_F(StackEngine, ComesUpInOrderStaysAndGoesDown) {
  const auto stack = read();
  ASSERT_TRUE(stack);
  DockerError error;
  ASSERT_TRUE(Stack::up(*stack, StackUpOptions(), error)) << error.message;

  // These three records are the baseline for the rest of the test: later steps compare ids and
  // times with them. They are read right after up returns, with no polling, so up itself must have
  // waited for the health check and for the migration's end.
  const Json::Value db = inspect(container("db"));
  const Json::Value migrate = inspect(container("migrate"));
  const Json::Value web = inspect(container("web"));
  EXPECT_EQ(db["State"]["Health"]["Status"].asString(), "healthy");
  EXPECT_EQ(migrate["State"]["Status"].asString(), "exited");
  EXPECT_EQ(migrate["State"]["ExitCode"].asInt(), 0);
  EXPECT_EQ(web["State"]["Status"].asString(), "running");
  // The web server started only after the database's first passing check
  // and after the migration ended.
  boost::posix_time::ptime healthy;
  // Skips the failing checks from the database's start-up delay and stops at the first that
  // passed. If none did, healthy keeps its default, not_a_date_time, and the assertion below ends
  // the test before any comparison.
  for (const Json::Value& check : db["State"]["Health"]["Log"]) {
    if (check["ExitCode"].asInt() == 0) {
      healthy = time_of(check["End"]);
      break;
    }
  }
  ASSERT_FALSE(healthy.is_not_a_date_time());
  EXPECT_GT(time_of(web["State"]["StartedAt"]), healthy);
  EXPECT_GE(time_of(web["State"]["StartedAt"]), time_of(migrate["State"]["FinishedAt"]));
  // The migration wrote into the shared volume the web server reads.
  EXPECT_EQ(docker.docker_ok("exec " + container("web") + " cat /cache/migrated"), "migrated");

  // The compose runtimes' labels, the profile, the networks and aliases.
  const Json::Value& labels = web["Config"]["Labels"];
  EXPECT_EQ(labels["com.docker.compose.project"].asString(), project_);
  EXPECT_EQ(labels["com.docker.compose.service"].asString(), "web");
  EXPECT_EQ(labels["com.docker.compose.container-number"].asString(), "1");
  EXPECT_FALSE(labels["com.docker.compose.config-hash"].asString().empty());
  EXPECT_EQ(web["HostConfig"]["RestartPolicy"]["Name"].asString(), "unless-stopped");
  EXPECT_TRUE(web["NetworkSettings"]["Networks"].isMember(project_ + "_front"));
  const Json::Value& back = web["NetworkSettings"]["Networks"][project_ + "_back"];
  ASSERT_TRUE(back.isObject()) << web["NetworkSettings"]["Networks"];
  bool www = false;
  // The engine may list further aliases, so this looks for the one wanted instead of comparing the
  // whole list.
  for (const Json::Value& alias : back["Aliases"]) www = www || alias.asString() == "www";
  EXPECT_TRUE(www) << back;
  EXPECT_NE(dir.read(container("web")).find("\"com.docker.compose.service\" : \"web\""), std::string::npos);
  // An exact comparison works because Go templates print a map with its keys sorted.
  EXPECT_EQ(docker.docker_ok("volume inspect -f '{{.Labels}}' " + project_ + "_dbdata"),
            "map[com.docker.compose.project:" + project_ + " com.docker.compose.volume:dbdata keep:yes]");

  std::vector<StackContainer> ps = Stack::ps(project_, error);
  // Fatal, because the lines below index the result. They also fix its order: db, migrate, web.
  ASSERT_EQ(ps.size(), 3u) << error.message;
  EXPECT_EQ(ps[0].service, "db");
  EXPECT_EQ(ps[0].health, "healthy");
  EXPECT_EQ(ps[1].service, "migrate");
  EXPECT_EQ(ps[2].service, "web");
  std::vector<std::string> names = Stack::list(error);
  // Other projects may be listed as well, so only membership is checked.
  EXPECT_NE(std::find(names.begin(), names.end(), project_), names.end());

  // Up again changes nothing: same containers, none started again.
  ASSERT_TRUE(Stack::up(*stack, StackUpOptions(), error)) << error.message;
  for (const Json::Value& before : {db, migrate, web}) {
    // Looked up by id, not by name: a container made again under the same name would have a new
    // id, and this lookup would fail. An equal StartedAt then rules out a restart, and for migrate
    // a second run.
    const Json::Value after = inspect(before["Id"].asString());
    EXPECT_EQ(after["State"]["StartedAt"], before["State"]["StartedAt"]) << before["Name"];
  }

  // A changed environment makes that one service's container again.
  environment_["GREETING"] = "changed";
  const auto changed = read();
  ASSERT_TRUE(changed);
  ASSERT_TRUE(Stack::up(*changed, StackUpOptions(), error)) << error.message;
  // A new id means the container was replaced. For migrate the unchanged FinishedAt shows that the
  // one-shot job did not run again because web changed.
  EXPECT_NE(inspect(container("web"))["Id"], web["Id"]);
  EXPECT_EQ(inspect(container("db"))["Id"], db["Id"]);
  EXPECT_EQ(inspect(container("migrate"))["State"]["FinishedAt"], migrate["State"]["FinishedAt"]);

  // Down removes containers, profiles and networks, and keeps volumes.
  ASSERT_TRUE(Stack::down(project_, false, error)) << error.message;
  for (const char* service : {"db", "migrate", "web"}) {
    EXPECT_NE(docker.docker("inspect " + container(service)).status, 0) << service;
    EXPECT_FALSE(Profile::is_name(container(service))) << service;
  }
  EXPECT_NE(docker.docker("network inspect " + project_ + "_back").status, 0);
  EXPECT_EQ(docker.docker("volume inspect " + project_ + "_dbdata").status, 0);
  // The containers are already gone, so this second down must succeed with only the volume left to
  // remove.
  ASSERT_TRUE(Stack::down(project_, true, error)) << error.message;
  EXPECT_NE(docker.docker("volume inspect " + project_ + "_dbdata").status, 0);
}

TEST_F(StackEngine, AFailedServiceStopsTheUpAndSaysWhich) {
  // The trap lets the shell end on TERM: as process 1 of its container it would otherwise ignore
  // the signal, and stopping would last until the engine's timeout. The one-second sleep bounds
  // the wait, since the shell runs a trap only after its foreground command returns.
  write_text(folder_ + "/compose.yaml",
             "services:\n"
             "  first:\n    image: busybox:latest\n    command: [\"sh\", \"-c\", \"trap 'exit 0' TERM; while :; do sleep 1; done\"]\n"
             "  broken:\n    image: busybox:latest\n    command: [\"sh\", \"-c\", \"exit 3\"]\n"
             "  after:\n    image: busybox:latest\n"
             "    depends_on:\n      broken:\n        condition: service_completed_successfully\n"
             "      first:\n        condition: service_started\n");
  const auto stack = read();
  ASSERT_TRUE(stack);
  DockerError error;
  EXPECT_FALSE(Stack::up(*stack, StackUpOptions(), error));
  // The message must name the waiting service, the dependency and its exit code; the 3 comes from
  // "exit 3" in the file above.
  EXPECT_NE(error.message.find("service after: dependency broken exited with code 3"), std::string::npos)
      << error.message;
  // What already ran keeps running; nothing of the failed service was made.
  EXPECT_EQ(inspect(container("first"))["State"]["Status"].asString(), "running");
  EXPECT_NE(docker.docker("inspect " + container("after")).status, 0);
}

TEST_F(StackEngine, NeverReplacesAContainerThatIsNotTheService) {
  write_text(folder_ + "/compose.yaml", "services:\n  app:\n    image: busybox:latest\n    container_name: " +
                                            project_ + "-mine\n");
  // Takes the name before up runs, so that the service finds it occupied. The id read next proves
  // afterwards that the container was left alone, as a replacement would have a different one.
  run_detached(project_ + "-mine");
  const std::string id = inspect(project_ + "-mine")["Id"].asString();
  const auto stack = read();
  ASSERT_TRUE(stack);
  DockerError error;
  EXPECT_FALSE(Stack::up(*stack, StackUpOptions(), error));
  EXPECT_NE(error.message.find("service app: a container named " + project_ + "-mine exists and is not this"),
            std::string::npos)
      << error.message;
  EXPECT_EQ(inspect(project_ + "-mine")["Id"].asString(), id);
}

// The docker command's compose runtime, as a black box: it sees the
// library's stack, and the library lists, stops and takes down its stack.
TEST_F(StackEngine, TheComposeRuntimeAndTheLibrarySeeEachOthersStacks) {
  write_text(folder_ + "/compose.yaml",
             "services:\n"
             "  a:\n    image: busybox:latest\n"
             "    command: [\"sh\", \"-c\", \"trap 'exit 0' TERM; while :; do sleep 1; done\"]\n"
             "    networks:\n      back:\n        aliases: [alpha]\n"
             "  b:\n    image: busybox:latest\n"
             "    command: [\"sh\", \"-c\", \"trap 'exit 0' TERM; while :; do sleep 1; done\"]\n"
             "    depends_on: [a]\n    networks: [back]\n"
             "networks:\n  back: {}\n");
  // Runs in the project folder so that docker-compose finds compose.yaml there, and against the
  // test engine's socket instead of the machine's default engine. -p sets the project name in
  // place of the folder's. Error output is merged into out, so a failed assertion shows it.
  const auto compose = [&](const std::string& project, const std::string& arguments) {
    return vaztest::run("cd " + shell_quote(folder_) + " && DOCKER_HOST=unix://" + shell_quote(docker.socket) +
                        " docker-compose -p " + project + " " + arguments + " 2>&1");
  };
  const auto stack = read();
  ASSERT_TRUE(stack);
  DockerError error;
  ASSERT_TRUE(Stack::up(*stack, StackUpOptions(), error)) << error.message;
  // The peer finds both containers of the library's stack by its labels.
  const vaztest::CommandResult listed = compose(project_, "ps -q");
  ASSERT_EQ(listed.status, 0) << listed.out;
  // Searches for the id within the output, which may also carry warnings because of the merged
  // error stream.
  EXPECT_NE(listed.out.find(inspect(container("a"))["Id"].asString()), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(inspect(container("b"))["Id"].asString()), std::string::npos) << listed.out;
  // Containers of the stack reach each other by service name and alias
  // where the engine serves names on its networks.
  if (vaztest::engine_does("network_reach_by_name")) {
    // alpha is the alias of a on the network back; the next line tries the other direction with a
    // plain service name.
    EXPECT_EQ(docker.docker("exec " + container("b") + " ping -c1 -W5 alpha").status, 0);
    EXPECT_EQ(docker.docker("exec " + container("a") + " ping -c1 -W5 b").status, 0);
  }
  ASSERT_TRUE(Stack::down(project_, false, error)) << error.message;

  // A second project from the same file: with its own prefix, such as "vazstack42peer", its
  // containers and network are distinct from those of the library's stack.
  const std::string peer = project_ + "peer";
  const vaztest::CommandResult up = compose(peer, "up -d");
  ASSERT_EQ(up.status, 0) << up.out;
  std::vector<StackContainer> ps = Stack::ps(peer, error);
  ASSERT_EQ(ps.size(), 2u) << error.message;
  EXPECT_EQ(ps[0].service + " " + ps[0].state, "a running");
  EXPECT_EQ(ps[1].service + " " + ps[1].state, "b running");
  ASSERT_TRUE(Stack::stop(peer, error)) << error.message;
  // Stopped containers still exist and are still listed, now as exited; only the down that follows
  // empties the list.
  for (const StackContainer& container : Stack::ps(peer, error)) EXPECT_EQ(container.state, "exited");
  ASSERT_TRUE(Stack::down(peer, false, error)) << error.message;
  EXPECT_TRUE(Stack::ps(peer, error).empty());
  EXPECT_NE(docker.docker("network inspect " + peer + "_back").status, 0);
}

}  // namespace
