// Reading compose files: the subset carried, interpolation, ".env" files,
// and the refusals with their file, line and key.

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "stacks/compose_text.h"
#include "support/scratch.h"
#include "support/text_file.h"
#include "support/share_table.h"
#include "vazivedereziv/stack.h"

namespace {

namespace detail = vazivedereziv::detail;

using vaztest::read_text;
using vaztest::write_text;

// A scratch folder whose "apps" folder is the share "apps"; a stack's
// folder lies in it, so that its relative binds are share paths.
class StackFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the folder's real name over the X's, so this has to be a writable array,
    // not a pointer to a literal.
    char pattern[] = "/tmp/vaz-stack-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    apps_ = root_ + "/apps";
    // This name matters: a stack read without a given name takes its folder's, so the tests expect
    // "webapp" and prefixes such as "webapp_front".
    folder_ = apps_ + "/webapp";
    ASSERT_EQ(::mkdir(apps_.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
    // Makes the paths under apps_ count as shared. A bind from elsewhere, such as /etc, is
    // refused.
    shares_.add("apps", apps_);
  }
  void TearDown() override { vaztest::remove_scratch(root_); }

  // Gives back the full path, which the tests pass to Stack::read() and look for at the start of
  // refusals.
  std::string write_file(const std::string& text, const std::string& name = "compose.yaml") {
    write_text(folder_ + "/" + name, text);
    return folder_ + "/" + name;
  }
  std::string copy_fixture() {
    const std::string source = std::string(VAZTEST_SOURCE_DIR) + "/tests/stacks/";
    // The .env file goes next to the compose file, where the read is expected to find it without
    // being told.
    write_text(folder_ + "/.env", read_text(source + ".env"));
    return write_file(read_text(source + "webapp.yaml"));
  }

  std::string root_;
  std::string apps_;
  std::string folder_;
  vaztest::ShareTable shares_;
};

TEST_F(StackFolder, ReadsTheThreeServiceApp) {
  DockerError error;
  // The map is the caller's environment. The empty text after it leaves the stack's name to the
  // folder.
  const auto stack = Stack::read(copy_fixture(), {{"WEB_IMAGE", "busybox:1"}, {"WEB_PORT", "18090"}}, "", error);
  ASSERT_TRUE(stack) << error.message;
  EXPECT_EQ(stack->name, "webapp");
  // A service comes after the ones it depends on: web waits for both others, so it is last.
  EXPECT_EQ(stack->start_order(), (std::vector<std::string>{"db", "migrate", "web"}));

  const StackService& web = *stack->service("web");
  EXPECT_EQ(web.image, "busybox:1");
  // The name is made of the stack, the service and the number 1.
  EXPECT_EQ(web.container_name_in(stack->name), "webapp-web-1");
  EXPECT_EQ(*web.command, (std::vector<std::string>{"sh", "-c", "test -f /cache/migrated || exit 3; trap 'exit 0' TERM; while :; do sleep 1; done"}));
  // The caller's environment beats .env, .env beats the default, $$ is "$".
  EXPECT_EQ(web.environment, (std::vector<std::string>{"GREETING=from-dotenv", "PRICE=$5"}));
  ASSERT_EQ(web.ports.size(), 2u);
  EXPECT_EQ(web.ports[0].published, 18090);
  EXPECT_EQ(web.ports[0].target, 80);
  EXPECT_EQ(web.ports[1].protocol, "udp");
  EXPECT_EQ(web.ports[1].published, 0);
  ASSERT_EQ(web.volumes.size(), 2u);
  EXPECT_EQ(web.volumes[0].type, "bind");
  // A bind's source comes out as an absolute path in the stack's folder. A volume's source,
  // checked below, stays the name used in the file ("cache"), without the project's prefix.
  EXPECT_EQ(web.volumes[0].source, folder_ + "/data");
  EXPECT_TRUE(web.volumes[0].read_only);
  EXPECT_EQ(web.volumes[1].type, "volume");
  EXPECT_EQ(web.volumes[1].source, "cache");
  ASSERT_EQ(web.depends_on.size(), 2u);
  EXPECT_EQ(web.depends_on[0].condition, "service_healthy");
  EXPECT_EQ(web.depends_on[1].condition, "service_completed_successfully");
  EXPECT_EQ(web.restart, "unless-stopped");
  ASSERT_EQ(web.networks.size(), 2u);
  EXPECT_EQ(web.networks[1].aliases, std::vector<std::string>{"www"});
  EXPECT_EQ(web.labels.at("app.role"), "web");

  const StackService& db = *stack->service("db");
  EXPECT_EQ(*db.command, (std::vector<std::string>{"sh", "-c", "trap \"exit 0\" TERM; sleep 2; touch /tmp/ready; while :; do sleep 1; done"}));
  ASSERT_TRUE(db.healthcheck);
  EXPECT_EQ(db.healthcheck->test, (std::vector<std::string>{"CMD", "test", "-f", "/tmp/ready"}));
  // Held in nanoseconds, so this is one second.
  EXPECT_EQ(db.healthcheck->interval, 1000000000);
  EXPECT_EQ(db.healthcheck->retries, 30);
  // Held in bytes: 64 << 20 is 67108864, or 64 MiB.
  EXPECT_EQ(db.mem_limit, 64 << 20);
  EXPECT_EQ(db.cpu_shares, 512);
  EXPECT_EQ(db.depends_on.size(), 0u);

  const StackService& migrate = *stack->service("migrate");
  EXPECT_EQ(migrate.depends_on[0].condition, "service_started");
  EXPECT_EQ(migrate.user, "0");
  EXPECT_EQ(migrate.working_dir, "/tmp");

  // Networks and volumes get the project's prefix; no service uses the
  // default network, so there is none.
  ASSERT_EQ(stack->networks.size(), 2u);
  EXPECT_EQ(stack->networks[0].name, "webapp_front");
  EXPECT_TRUE(stack->networks[1].internal);
  ASSERT_EQ(stack->volumes.size(), 2u);
  EXPECT_EQ(stack->volumes[1].name, "webapp_dbdata");
  EXPECT_EQ(stack->volumes[1].labels.at("keep"), "yes");
}

TEST_F(StackFolder, ConfigReadsBackAsTheSameStack) {
  DockerError error;
  const auto stack = Stack::read(copy_fixture(), {{"WEB_IMAGE", "busybox:1"}}, "", error);
  ASSERT_TRUE(stack) << error.message;
  // Written to the same folder, so that the name and the relative paths would resolve alike, but
  // under another name than the file it came from.
  const std::string again = write_file(stack->to_yaml(), "config.yaml");
  // WEB_IMAGE is not passed this time: the written text has to hold the values already filled in,
  // not the variables.
  const auto reread = Stack::read(again, {}, "", error);
  ASSERT_TRUE(reread) << error.message << "\n" << stack->to_yaml();
  // Comparing the JSON text checks the two stacks in one step, without listing their members here.
  EXPECT_EQ(reread->to_json(), stack->to_json());
}

TEST_F(StackFolder, NamesAndTheDefaultNetwork) {
  DockerError error;
  const std::string file = write_file("services:\n  app:\n    image: busybox\n");
  auto stack = Stack::read(file, {}, "", error);
  ASSERT_TRUE(stack) << error.message;
  EXPECT_EQ(stack->name, "webapp");  // the folder's name
  ASSERT_EQ(stack->networks.size(), 1u);
  // The network has two names: services refer to it by the file's key, "default", while the
  // network itself carries the project's prefix.
  EXPECT_EQ(stack->networks[0].name, "webapp_default");
  EXPECT_EQ(stack->services[0].networks[0].network, "default");

  // A given name wins over the folder's and is cleaned up first: "My App!" loses its capitals, the
  // space and the exclamation mark.
  stack = Stack::read(file, {}, "My App!", error);
  ASSERT_TRUE(stack);
  EXPECT_EQ(stack->name, "myapp");
}

struct Refusal {
  const char* text;
  const char* expected;  // the record's message after "FILE:"
};

TEST_F(StackFolder, RefusesWhatItDoesNotCarryWithLineAndKey) {
  // Rows beginning with a number pin the line as well; the others pin only the part of the message
  // that matters. The last row gives just the line, leaving the wording of the indent error open.
  // In the row with "./../../..", the three steps up from apps/webapp pass apps and the scratch
  // folder and end in /tmp, outside the share.
  const Refusal cases[] = {
      {"services:\n  web:\n    image: a\n    build: .\n", "4: services.web.build: building images is not supported"},
      {"services:\n  web:\n    image: a\n    colour: red\n", "4: services.web.colour: unknown key"},
      {"services:\n  web:\n    image: a\nconfigs: {}\n", "4: configs: unknown key"},
      {"services:\n  web:\n    image: a\n    privileged: maybe\n", "4: services.web.privileged: must be true or false"},
      {"services:\n  web:\n    image: a\n    cpu_shares: 1\n", "4: services.web.cpu_shares: must be between 2 and 262144"},
      {"services:\n  web:\n    image: [a]\n", "3: services.web.image: must be a single value"},
      {"services:\n  web:\n    image: a\n    ports: [\"80:80:80:80\"]\n", "is no port"},
      {"services:\n  web:\n    image: a\n    restart: sometimes\n", "services.web.restart: must be no, always"},
      {"services:\n  web:\n    image: a\n    depends_on: [db]\n", "services.web.depends_on: \"db\" is no service"},
      {"services:\n  a:\n    image: x\n    depends_on: [b]\n  b:\n    image: x\n    depends_on: [a]\n",
       "dependency cycle: a -> b -> a"},
      {"services:\n  web:\n    image: a\n    volumes: [\"data:/d\"]\n", "volume \"data\" is not declared"},
      {"services:\n  web:\n    image: a\n    volumes: [\"/etc:/host-etc\"]\n", "/etc lies in no shared folder"},
      {"services:\n  web:\n    image: a\n    volumes: [\"./../../..:/up\"]\n", "lies in no shared folder"},
      {"services:\n  web:\n    image: a\n    networks: [lan]\n", "network \"lan\" is not declared"},
      {"services:\n  web:\n    image: ${MISSING:?set it}\n", "3: services.web.image: required variable MISSING is missing: set it"},
      {"services:\n  web:\n    command: run\n", "3: services.web.image: every service needs an image"},
      {"services:\n  web:\n    image: a\n    command: \"echo 'open\"\n", "services.web.command:"},
      {"services: [web]\n", "1: services: a compose file needs a mapping of services"},
      {"services:\n  web:\n    image: a\n   bad indent: x\n", "4: "},
  };
  for (const Refusal& refusal : cases) {
    // A new record for each case, so that a message left from the previous row cannot satisfy this
    // one.
    DockerError error;
    const std::string file = write_file(refusal.text);
    EXPECT_FALSE(Stack::read(file, {}, "", error)) << refusal.text;
    // The code is the same for each of these refusals, so only the message tells them apart.
    EXPECT_EQ(error.code, 599) << refusal.text;
    // rfind() with position 0 can match only at the very start, which makes this a test for the
    // prefix.
    EXPECT_EQ(error.message.rfind(file + ":", 0), 0u) << error.message;
    EXPECT_NE(error.message.find(refusal.expected), std::string::npos)
        << refusal.text << "\n  gave: " << error.message;
  }
}

TEST_F(StackFolder, EnvironmentFromEnvFileAndListForms) {
  // The file holds a comment, an export prefix, both kinds of quotes and a trailing note. The
  // doubled backslash puts \n into the file as two bytes, which the double quotes then turn into a
  // line break; the single quotes keep $y as it is.
  write_text(folder_ + "/app.env", "# settings\nexport MODE=prod\nQUOTED=\"a b\\n\"\nKEPT='x $y'\nTRAIL=v # note\n");
  const std::string file = write_file(
      "services:\n  app:\n    image: busybox\n    env_file: app.env\n"
      "    environment:\n      - MODE=dev\n      - FROM_CALLER\n      - NOT_SET\n");
  DockerError error;
  const auto stack = Stack::read(file, {{"FROM_CALLER", "yes"}}, "", error);
  ASSERT_TRUE(stack) << error.message;
  // MODE is in both places, and the service's own "dev" beats "prod" from the file. The names from
  // the file come first, in name order. FROM_CALLER, given without a value, takes the caller's,
  // and NOT_SET, which the caller lacks, is left out.
  EXPECT_EQ(stack->services[0].environment,
            (std::vector<std::string>{"KEPT=x $y", "MODE=dev", "QUOTED=a b\n", "TRAIL=v", "FROM_CALLER=yes"}));
}

struct Interpolation {
  const char* text;
  const char* expected;  // nullptr: refused
};

TEST(ComposeText, Interpolates) {
  // EMPTY is set but holds nothing, which tells the forms with a colon from those without:
  // ${EMPTY:-default} gives "default", ${EMPTY-default} gives "".
  const detail::Variables variables = {{"SET", "value"}, {"EMPTY", ""}};
  const Interpolation cases[] = {
      {"plain", "plain"},
      {"${SET}", "value"},
      {"$SET/x", "value/x"},
      {"${UNSET}", ""},
      {"${UNSET:-default}", "default"},
      {"${EMPTY:-default}", "default"},
      {"${EMPTY-default}", ""},
      {"${UNSET-${SET}}", "value"},
      {"${SET:+other}", "other"},
      {"${UNSET:+other}", ""},
      {"$$SET", "$SET"},
      {"cost $ 5", "cost $ 5"},
      {"${SET:?needed}", "value"},
      {"${EMPTY:?needed}", nullptr},
      {"${EMPTY?needed}", ""},
      {"${UNSET?needed}", nullptr},
      {"${SET", nullptr},
      {"${1BAD}", nullptr},
      {"${SET:x}", nullptr},
  };
  for (const Interpolation& c : cases) {
    std::string out;
    std::string why;
    const bool done = detail::interpolate(c.text, variables, out, why);
    // A null pointer marks refusal because the empty string is a valid result, as for ${UNSET}.
    if (c.expected) {
      EXPECT_TRUE(done) << c.text << ": " << why;
      EXPECT_EQ(out, c.expected) << c.text;
    } else {
      EXPECT_FALSE(done) << c.text << " gave " << out;
      EXPECT_FALSE(why.empty()) << c.text;
    }
  }
}

TEST(ComposeText, DurationsAndSizes) {
  // Durations come out in nanoseconds: 60 s and 30 s make 90 s, or 90000000000.
  EXPECT_EQ(*detail::parse_duration("1m30s"), 90000000000LL);
  EXPECT_EQ(*detail::parse_duration("250ms"), 250000000LL);
  EXPECT_EQ(*detail::parse_duration("2h"), 7200000000000LL);
  // A number without a unit is refused here, whereas a byte size without one is taken as bytes.
  EXPECT_FALSE(detail::parse_duration("10"));
  EXPECT_FALSE(detail::parse_duration("1x"));
  // Too large for 64 bits, so it must be refused rather than wrap round to some other duration.
  EXPECT_FALSE(detail::parse_duration("99999999999999999999h"));
  EXPECT_EQ(*detail::parse_byte_size("512m"), 512LL << 20);
  // Suffixes count in powers of two and may be capitals. The LL is needed, as 2 << 30 does not fit
  // a 32-bit int.
  EXPECT_EQ(*detail::parse_byte_size("2G"), 2LL << 30);
  EXPECT_EQ(*detail::parse_byte_size("1024"), 1024);
  EXPECT_FALSE(detail::parse_byte_size("1t"));
  EXPECT_FALSE(detail::parse_byte_size("m"));
  // The number itself fits 64 bits, but not after it is multiplied by 2^30, so the product has to
  // be checked too.
  EXPECT_FALSE(detail::parse_byte_size("99999999999999999g"));
}

TEST(ComposeText, EnvFileLines) {
  detail::Variables out;
  int line = 0;
  std::string why;
  EXPECT_FALSE(detail::read_env_text("A=1\nnot a line\n", out, line, why));
  // Lines count from 1, and the bad one is the second.
  EXPECT_EQ(line, 2);
  EXPECT_FALSE(detail::read_env_text("A=\"open\n", out, line, why));
  // Carriage returns are dropped, so A is "1" without one at its end, and the blank line is
  // skipped. A bare name is accepted but makes no entry, unlike "not a line" above, which is
  // refused.
  EXPECT_TRUE(detail::read_env_text("\r\nA=1\r\nONLY_NAME\n", out, line, why)) << why;
  EXPECT_EQ(out.at("A"), "1");
  EXPECT_EQ(out.count("ONLY_NAME"), 0u);
}

}  // namespace
