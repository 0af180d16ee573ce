// The settings a stack's service gives its container's profile: written to
// the file and the creation body only when set, read back as written.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "stacks/stack_service.h"
#include "vazivedereziv/profile.h"
#include "vazivedereziv/split_command.h"

namespace {

namespace detail = vazivedereziv::detail;

// Sets only the name and the image, so every optional setting stays unset unless a test fills it
// in.
Profile minimal() {
  Profile profile;
  profile.name = "web";
  profile.image = "busybox:latest";
  return profile;
}

TEST(StackProfile, MembersAreWrittenOnlyWhenSet) {
  const Json::Value plain = minimal().to_json();
  const Json::Value body = minimal().to_container_json();
  // The same five settings are spelled in two ways: lower case with underscores in the profile
  // file, capitalized in the creation body. A missing key is expected, not a null or an empty
  // value.
  for (const char* key : {"entrypoint", "labels", "healthcheck", "user", "working_dir"}) {
    EXPECT_FALSE(plain.isMember(key)) << key;
  }
  for (const char* key : {"Entrypoint", "Labels", "Healthcheck", "User", "WorkingDir"}) {
    EXPECT_FALSE(body.isMember(key)) << key;
  }
}

TEST(StackProfile, MembersReadBackAndReachTheCreationBody) {
  Profile profile = minimal();
  profile.entrypoint = std::vector<std::string>{"/bin/sh", "-c"};
  profile.labels = {{"com.docker.compose.project", "blog"}, {"role", "web"}};
  HealthCheck check;
  check.test = {"CMD-SHELL", "test -f /ready"};
  check.interval = 1000000000;
  check.retries = 3;
  profile.healthcheck = check;
  profile.user = "1000:1000";
  profile.working_dir = "/srv";

  // Goes through the JSON value only, without touching the disk. The ASSERT below ends the test
  // before an empty pointer could be dereferenced.
  const boost::shared_ptr<Profile> back = Profile::from_json(profile.to_json());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back->entrypoint, *profile.entrypoint);
  EXPECT_EQ(back->labels, profile.labels);
  EXPECT_TRUE(*back->healthcheck == check);
  EXPECT_EQ(back->user, "1000:1000");
  EXPECT_EQ(back->working_dir, "/srv");
  // Comparing the whole documents also catches a member that the single checks above leave out,
  // such as the image.
  EXPECT_EQ(back->to_json(), profile.to_json());

  const Json::Value body = profile.to_container_json();
  EXPECT_EQ(body["Entrypoint"][1].asString(), "-c");
  EXPECT_EQ(body["Labels"]["role"].asString(), "web");
  EXPECT_EQ(body["Healthcheck"]["Test"][1].asString(), "test -f /ready");
  // The interval passes through unscaled: 1000000000 set above is 1000000000 in the body.
  EXPECT_EQ(body["Healthcheck"]["Interval"].asInt64(), 1000000000);
  EXPECT_EQ(body["Healthcheck"]["Retries"].asInt64(), 3);
  // The check sets no timeout, so the key must be left out even though the health check itself is
  // present.
  EXPECT_FALSE(body["Healthcheck"].isMember("Timeout"));
  EXPECT_EQ(body["User"].asString(), "1000:1000");
  EXPECT_EQ(body["WorkingDir"].asString(), "/srv");
}

// Splitting must undo quoting exactly, including for an empty word, embedded quotes, a dollar sign
// and a real tab. "%s\\n" holds a backslash and an n, not a newline.
TEST(StackProfile, QuotedWordsSplitBackWordForWord) {
  const std::vector<std::vector<std::string>> cases = {
      {"sh", "-c", "echo 'hi'; exit 3"},
      {"printf", "%s\\n", "a b", ""},
      {"x=1", "it's", "\"quoted\"", "$HOME", "tab\there"},
  };
  for (const auto& words : cases) {
    const std::string line = detail::quote_words(words);
    const auto split = split_command(line);
    ASSERT_TRUE(split) << line;
    EXPECT_EQ(*split, words) << line;
  }
}

}  // namespace
