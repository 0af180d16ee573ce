// Removing images of the throwaway Docker Engine, and pulling from a
// registry that asks for a login: the engine's report of a removal, its
// refusal of an image in use unless forced, and logins that are right,
// wrong or missing, with the password kept out of the log, the files and
// the error record.

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/engine_differences.h"
#include "support/log_capture.h"
#include "support/real_engine.h"
#include "support/test_settings.h"
#include "vazivedereziv/vazivedereziv.h"

namespace {

using vaztest::RealEngine;
using vaztest::shell_quote;

class ImageRemove : public ::testing::Test {
 protected:
  const RealEngine& docker = RealEngine::get();
  std::vector<std::string> containers;
  std::vector<std::string> images;

  void TearDown() override {
    for (const std::string& name : containers) docker.docker("rm -f " + shell_quote(name));
    for (const std::string& image : images) docker.docker("rmi -f " + shell_quote(image));
  }

  // An image of its own (busybox and one small layer), tagged reference;
  // its id.
  std::string make_image(const std::string& reference) {
    const std::string builder = "vaz-rmi-builder";
    docker.docker("rm -f " + builder);
    docker.docker_ok("run --name " + builder + " busybox:latest sh -c " +
                     shell_quote("echo " + reference + " > /made"));
    images.push_back(reference);
    const std::string id = docker.docker_ok("commit " + builder + " " + shell_quote(reference));
    docker.docker_ok("rm " + builder);
    return id;
  }

  bool present(const std::string& image) const {
    return docker.docker("image inspect " + shell_quote(image)).status == 0;
  }
};

TEST_F(ImageRemove, AnUnusedImageIsUntaggedAndDeleted) {
  const std::string id = make_image("vaz-rmi-unused:1");
  DockerError error;
  const boost::optional<Image::Removal> removal = Image::remove("vaz-rmi-unused:1", Image::RemoveOptions(), error);
  ASSERT_TRUE(removal) << error.code << " " << error.message;
  EXPECT_EQ(removal->untagged, std::vector<std::string>{vaztest::engine_answer("removed_reference", "vaz-rmi-unused:1")});
  // The image itself, and its own layer with it.
  ASSERT_FALSE(removal->deleted.empty());
  EXPECT_EQ(removal->deleted.front(), id);
  EXPECT_FALSE(present(id));
  EXPECT_TRUE(present("busybox:latest"));
}

TEST_F(ImageRemove, ASecondTagGoesAloneAndTheImageStays) {
  const std::string id = make_image("vaz-rmi-tags:1");
  docker.docker_ok("tag vaz-rmi-tags:1 vaz-rmi-tags:2");
  images.push_back("vaz-rmi-tags:2");
  DockerError error;
  const boost::optional<Image::Removal> removal = Image::remove("vaz-rmi-tags:2", Image::RemoveOptions(), error);
  ASSERT_TRUE(removal) << error.code << " " << error.message;
  EXPECT_EQ(removal->untagged, std::vector<std::string>{vaztest::engine_answer("removed_reference", "vaz-rmi-tags:2")});
  EXPECT_TRUE(removal->deleted.empty());
  EXPECT_TRUE(present(id));
}

TEST_F(ImageRemove, AnImageInUseIsRefusedUnlessForced) {
  const std::string id = make_image("vaz-rmi-used:1");
  containers.push_back("vaz-rmi-user");
  docker.docker_ok("create --name vaz-rmi-user vaz-rmi-used:1 true");

  DockerError error;
  EXPECT_FALSE(Image::remove("vaz-rmi-used:1", Image::RemoveOptions(), error));
  EXPECT_EQ(error.code, 409);
  EXPECT_NE(error.message.find(vaztest::engine_answer("image_in_use_text")), std::string::npos) << error.message;
  EXPECT_TRUE(present("vaz-rmi-used:1"));

  // Forced, it goes although a stopped container was made from it.
  Image::RemoveOptions force;
  force.force = true;
  DockerError untouched;
  untouched.code = 7;
  const boost::optional<Image::Removal> removal = Image::remove("vaz-rmi-used:1", force, untouched);
  ASSERT_TRUE(removal) << untouched.code << " " << untouched.message;
  EXPECT_EQ(untouched.code, 7);
  EXPECT_EQ(removal->untagged, std::vector<std::string>{vaztest::engine_answer("removed_reference", "vaz-rmi-used:1")});
  ASSERT_FALSE(removal->deleted.empty());
  EXPECT_EQ(removal->deleted.front(), id);
  EXPECT_FALSE(present(id));
}

// By id, not forced, an image of two names is refused on both engines,
// each with its own status and text.
TEST_F(ImageRemove, ByIdOfAnImageWithTwoNamesIsRefused) {
  const std::string id = make_image("vaz-rmi-names:1");
  images.push_back("vaz-rmi-names:2");
  docker.docker_ok("tag vaz-rmi-names:1 vaz-rmi-names:2");
  DockerError error;
  EXPECT_FALSE(Image::remove(id, Image::RemoveOptions(), error));
  EXPECT_EQ(vaztest::engine_status("remove_id_of_named_image_status"), error.code) << error.message;
  EXPECT_NE(error.message.find(vaztest::engine_answer("remove_id_of_named_image_text")), std::string::npos)
      << error.message;
  EXPECT_TRUE(present("vaz-rmi-names:1"));
  EXPECT_TRUE(present("vaz-rmi-names:2"));
}

TEST_F(ImageRemove, ByIdAndUnknownImages) {
  const std::string id = make_image("vaz-rmi-by-id:1");
  DockerError error;
  Image::RemoveOptions force;
  force.force = true;
  const boost::optional<Image::Removal> removal = Image::remove(id, force, error);
  ASSERT_TRUE(removal) << error.code << " " << error.message;
  EXPECT_EQ(removal->untagged, std::vector<std::string>{vaztest::engine_answer("removed_reference", "vaz-rmi-by-id:1")});
  EXPECT_FALSE(present(id));

  for (const char* unknown : {"vaz-rmi-none:1", "sha256:0123456789abcdef", "127.0.0.1:1/a/b:c"}) {
    DockerError missing;
    EXPECT_FALSE(Image::remove(unknown, Image::RemoveOptions(), missing)) << unknown;
    const unsigned expected = std::string(unknown).compare(0, 7, "sha256:") == 0
                                  ? vaztest::engine_status("remove_malformed_id_status")
                                  : 404u;
    EXPECT_EQ(missing.code, expected) << unknown << ": " << missing.message;
  }
}

// ------------------------------------------------------------ registry login

// A registry over the same data as the test engine's registry that asks
// for a login, started for this suite and stopped after it.
class RegistryLogin : public ::testing::Test {
 protected:
  static std::string address;
  static std::string password;
  static const char* const kUser;

  static void SetUpTestSuite() {
    // A password of this run only, so that finding it anywhere means it
    // was put there now.
    std::random_device random;
    char text[40];
    snprintf(text, sizeof text, "Pw-%08x%08x", random(), random());
    password = text;
    const vaztest::CommandResult started =
        vaztest::run("printf %s " + shell_quote(password) + " | " + VAZTEST_SOURCE_DIR +
                     "/scripts/" + vaztest::engine_script_name() + " start-auth-registry " + shell_quote(RealEngine::get().dir) +
                     " " + kUser);
    ASSERT_EQ(started.status, 0) << started.err;
    address = started.out.substr(0, started.out.find('\n'));
  }

  static void TearDownTestSuite() {
    vaztest::run(std::string(VAZTEST_SOURCE_DIR) + "/scripts/" + vaztest::engine_script_name() + " stop-auth-registry " +
                 shell_quote(RealEngine::get().dir));
  }

  void SetUp() override {
    ASSERT_FALSE(address.empty());
    forget();
  }
  void TearDown() override { forget(); }

  // Never without an address: the docker command reads "/busybox:latest"
  // as busybox:latest itself.
  void forget() const {
    if (!address.empty()) RealEngine::get().docker("rmi " + shell_quote(address + "/busybox:latest"));
  }

  bool pulled() const {
    return RealEngine::get().docker("image inspect " + shell_quote(address + "/busybox:latest")).status == 0;
  }

  static Image::Credentials login(const std::string& user, const std::string& secret) {
    Image::Credentials credentials;
    credentials.username = user;
    credentials.password = secret;
    return credentials;
  }

  // Files below the folder that hold the text, one a line.
  static std::string files_holding(const std::string& folder, const std::string& text) {
    return vaztest::run("grep -rlF -- " + shell_quote(text) + " " + shell_quote(folder) + " 2>/dev/null")
        .out;
  }
};

std::string RegistryLogin::address;
std::string RegistryLogin::password;
const char* const RegistryLogin::kUser = "vaz-user";

TEST_F(RegistryLogin, RightWrongAndMissingLogins) {
  vaztest::LogCapture log;
  const Image::Name busybox("busybox", "latest");
  const std::string prefix = address + "/";

  DockerError none;
  EXPECT_FALSE(Image::pull(prefix, busybox, Image::Progress(), none));
  EXPECT_EQ(none.code, 500);
  EXPECT_NE(none.message.find(vaztest::engine_answer("missing_login_text")), std::string::npos) << none.message;
  EXPECT_FALSE(pulled());

  struct Case {
    const char* what;
    Image::Credentials credentials;
  };
  const Case refused[] = {
      {"wrong password", login(kUser, password + "x")},
      {"wrong user", login("vaz-nobody", password)},
  };
  for (const Case& c : refused) {
    DockerError wrong;
    EXPECT_FALSE(Image::pull(prefix, busybox, c.credentials, Image::Progress(), wrong));
    EXPECT_EQ(wrong.code, 500) << c.what;
    EXPECT_NE(wrong.message.find("unauthorized"), std::string::npos) << c.what << ": " << wrong.message;
    EXPECT_EQ(wrong.message.find(password), std::string::npos) << c.what << ": " << wrong.message;
    if (vaztest::engine_does("wrong_login_differs")) {
      EXPECT_NE(wrong.message, none.message) << c.what;
    }
    EXPECT_FALSE(pulled()) << c.what;
  }

  DockerError untouched;
  untouched.code = 7;
  EXPECT_FALSE(Image::pull(prefix, busybox, login(kUser, password), Image::Progress(), untouched));
  EXPECT_EQ(untouched.code, 7) << untouched.message;
  EXPECT_TRUE(pulled());

  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find(password), std::string::npos) << line;
  }
  EXPECT_EQ(files_holding(VAZTEST_PROFILE_DIR, password), "");
  // The scratch folder of the tests holds the engine, its registries and
  // their logs; the search does reach them (the login file names the user).
  EXPECT_EQ(files_holding(VAZTEST_ROOT, password), "");
  EXPECT_NE(files_holding(VAZTEST_ROOT, kUser), "");
}

TEST_F(RegistryLogin, PushWithRightAndWrongLogins) {
  vaztest::LogCapture log;
  const RealEngine& engine = RealEngine::get();
  const std::string repository = address + "/vaz-pushed";
  engine.docker_ok("tag busybox:latest " + shell_quote(repository + ":1"));

  DockerError wrong;
  EXPECT_FALSE(Image::push(Image::Name(repository, "1"), login(kUser, password + "x"), Image::Progress(), wrong));
  EXPECT_EQ(wrong.code, 500);
  EXPECT_NE(wrong.message.find("unauthorized"), std::string::npos) << wrong.message;
  EXPECT_EQ(wrong.message.find(password), std::string::npos) << wrong.message;

  DockerError untouched;
  untouched.code = 7;
  const boost::optional<Image::PushReport> report =
      Image::push(Image::Name(repository, "1"), login(kUser, password), Image::Progress(), untouched);
  EXPECT_TRUE(report) << untouched.message;
  EXPECT_EQ(untouched.code, 7) << untouched.message;
  if (report) {
    EXPECT_EQ(0u, report->digest.find("sha256:")) << report->digest;
  }
  engine.docker("rmi " + shell_quote(repository + ":1"));

  for (const std::string& line : log.lines()) EXPECT_EQ(line.find(password), std::string::npos) << line;
  EXPECT_EQ(files_holding(VAZTEST_ROOT, password), "");
}

}  // namespace
