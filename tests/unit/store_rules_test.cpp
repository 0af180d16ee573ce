// What a profile file may be and become: a save never writes a name into a
// file of another name nor bytes it cannot read back, remove goes by the
// file, only the library's own files are read, temporary files never cross
// profiles, and the file named NAME.config decides for NAME.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include "support/child_process.h"
#include "support/fake_engine.h"
#include "support/log_capture.h"
#include "support/profile_dir.h"
#include "support/sample_profile.h"
#include "support/store_checks.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/profile.h"

namespace {

typedef boost::shared_ptr<Profile> ProfilePtr;

using vaztest::styled;

Profile make_profile(const std::string& name, const std::string& id) {
  return vaztest::sample_profile(name, id);
}

// The "name" stored in a profile file's text.
std::string stored_name(const std::string& text) {
  Json::Value value;
  if (!Json::Reader().parse(text, value, false) || !value.isObject()) return "<unreadable>";
  return value["name"].asString();
}

class StoreRules : public ::testing::Test {
 protected:
  vaztest::ProfileDir dir;
};

// A held profile whose name changed creates the file of its new name and
// leaves its old file as it was; it never overwrites a file that exists.
TEST_F(StoreRules, RenamedHeldProfileSavesUnderItsNewNameOnly) {
  const std::string web = styled(make_profile("web", "id-web"));
  dir.write("web", web);
  {
    const ProfilePtr held = Profile::load("web", true);
    ASSERT_TRUE(held);
    held->name = "web2";
    ASSERT_TRUE(held->save());
    EXPECT_EQ("web2", held->file_name);
  }
  EXPECT_EQ(web, dir.read("web"));
  EXPECT_EQ("web2", stored_name(dir.read("web2")));
  EXPECT_EQ((std::vector<std::string>{"web", "web2"}), Profile::list(false));
  for (const std::string& name : Profile::list(false)) EXPECT_TRUE(Profile::load(name, false)) << name;

  // Renamed onto a name that has a file: refused, both files as they were.
  const std::string web2 = dir.read("web2");
  vaztest::LogCapture log;
  {
    const ProfilePtr held = Profile::load("web", true);
    ASSERT_TRUE(held);
    held->name = "web2";
    held->cmd = "changed";
    EXPECT_FALSE(held->save());
  }
  EXPECT_EQ(std::vector<std::string>{"Refuse to save profile web2 over another profile's file"}, log.texts());
  EXPECT_EQ(web, dir.read("web"));
  EXPECT_EQ(web2, dir.read("web2"));
}

// A copy of a profile under another file name is removed by its file,
// whether it was loaded for writing or not; the original stays.
TEST_F(StoreRules, RemoveGoesByTheFileTheProfileCameFrom) {
  const std::string web = styled(make_profile("web", "id-web"));
  for (const bool for_write : {true, false}) {
    SCOPED_TRACE(for_write ? "held" : "read");
    dir.write("web", web);
    dir.write("copy", web);
    const ProfilePtr copy = Profile::load("copy", for_write);
    ASSERT_TRUE(copy);
    EXPECT_EQ("web", copy->name);
    copy->remove();
    EXPECT_EQ(std::vector<std::string>{"web.config"}, dir.entries());
    EXPECT_EQ(web, dir.read("web"));
  }
}

// Every value is stored so that it reads back byte for byte, or the save
// is refused and logged, leaving the file as it was.
TEST_F(StoreRules, ValuesRoundTripOrTheSaveIsRefused) {
  struct Case {
    const char* what;
    std::string value;
    bool saved;
  };
  const std::vector<Case> cases = {
      {"two-byte character", "gr\xc3\xbc\xc3\x9f", true},
      {"four-byte character", "\xf0\x9f\x98\x80", true},
      {"control characters", "a\tb\nc\x01\x7f", true},
      {"NUL byte", std::string("a\0b", 3), true},
      {"lone byte", "pass\xffword", false},
      {"cut sequence", "\xc3", false},
      {"overlong slash", "\xc0\xaf", false},
      {"encoded surrogate", "\xed\xa0\x80", false},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", false},
  };
  const std::string old_text = styled(make_profile("web", "id-web"));
  for (const Case& c : cases) {
    for (const bool first : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (first ? ", first save" : ", over a file"));
      if (first) {
        unlink(dir.file("web").c_str());
      } else {
        dir.write("web", old_text);
      }
      vaztest::LogCapture log;
      {
        Profile profile = make_profile("web", "id-web");
        profile.env_variables["SECRET"] = c.value;
        EXPECT_EQ(c.saved, profile.save());
      }
      if (c.saved) {
        const ProfilePtr back = Profile::load("web", false);
        ASSERT_TRUE(back);
        EXPECT_EQ(c.value, back->env_variables["SECRET"]);
        EXPECT_TRUE(log.texts().empty());
      } else {
        EXPECT_EQ(std::vector<std::string>{"Refuse to save profile web: a value is not valid UTF-8"}, log.texts());
        EXPECT_EQ(first ? std::vector<std::string>{} : std::vector<std::string>{"web.config"}, dir.entries());
        if (!first) {
          EXPECT_EQ(old_text, dir.read("web"));
        }
      }
    }
  }
}

// Files that are not the library's own are skipped with a log line: load
// gives nothing either way, the listing leaves them out, and a command on
// such a profile sends nothing.
TEST_F(StoreRules, OnlyTheLibrarysOwnFilesAreRead) {
  const std::string good = styled(make_profile("web", "id-web"));
  struct Case {
    const char* what;
    std::function<void(const vaztest::ProfileDir&)> make;  // makes the file of "web"
    std::string reason;
    bool needs_root;
  };
  const std::vector<Case> cases = {
      {"symbolic link to a good file",
       [&](const vaztest::ProfileDir& d) {
         d.write("target", good);
         ASSERT_EQ(0, symlink(d.file("target").c_str(), d.file("web").c_str()));
       },
       "a symbolic link", false},
      {"group-writable",
       [&](const vaztest::ProfileDir& d) {
         d.write("web", good);
         ASSERT_EQ(0, chmod(d.file("web").c_str(), 0660));
       },
       "writable by group or others", false},
      {"writable by others",
       [&](const vaztest::ProfileDir& d) {
         d.write("web", good);
         ASSERT_EQ(0, chmod(d.file("web").c_str(), 0602));
       },
       "writable by group or others", false},
      {"owned by another account",
       [&](const vaztest::ProfileDir& d) {
         d.write("web", good);
         ASSERT_EQ(0, chown(d.file("web").c_str(), 65534, 65534));
       },
       "owned by uid 65534", true},
      {"larger than 16 MiB",
       [&](const vaztest::ProfileDir& d) { d.write("web", good + std::string(16 * 1024 * 1024, ' ')); },
       "larger than 16777216 bytes", false},
      {"FIFO", [](const vaztest::ProfileDir& d) { ASSERT_EQ(0, mkfifo(d.file("web").c_str(), 0600)); },
       "not a regular file", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && geteuid() != 0) continue;
    c.make(dir);
    const std::vector<std::string> before = dir.entries();
    const std::string skipped = "Skip " + dir.file("web") + ": " + c.reason;
    vaztest::LogCapture log;
    EXPECT_FALSE(Profile::load("web", false));
    EXPECT_FALSE(Profile::load("web", true));
    const std::vector<std::string> names = Profile::list(false);
    EXPECT_EQ(0, std::count(names.begin(), names.end(), "web"));
    EXPECT_EQ(std::vector<std::string>(3, skipped), log.texts());

    vaztest::expect_start_refused("web");
    EXPECT_EQ(before, dir.entries());
    dir.remove_directory();
    dir.create_directory();
  }
}

// Two names of 248 characters whose temporary names collided before
// (".vaz-save-%H593fd74feaf6304b" for both): saved at the same time, over
// and over, by two processes, each file only ever holds its own profile.
TEST_F(StoreRules, TemporaryFilesNeverCrossProfiles) {
  const std::string names[2] = {std::string(232, 'n') + "0689f5de7aa85dba",
                                std::string(232, 'n') + "f75bcb912158bba4"};
  const int kRounds = 400;
  std::vector<std::unique_ptr<vaztest::Child>> savers;
  for (const std::string& name : names) {
    const std::string path = dir.file(name);
    savers.emplace_back(new vaztest::Child([name, path, kRounds] {
      int crossed = 0;
      int failed = 0;
      for (int round = 0; round < kRounds; ++round) {
        Profile profile = make_profile(name, std::to_string(round));
        profile.cmd = std::string(8192 + round, 'c');
        if (!profile.save()) {
          ++failed;
          continue;
        }
        // Read while this profile still holds the file: it is its own text.
        std::string text;
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        char chunk[8192];
        for (ssize_t got; fd >= 0 && (got = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, got);
        if (fd >= 0) close(fd);
        if (stored_name(text) != name) ++crossed;
      }
      return (crossed > 0 ? 1 : 0) | (failed > 0 ? 2 : 0);
    }));
  }
  for (auto& saver : savers) EXPECT_EQ(0, saver->wait());
  for (const std::string& name : names) EXPECT_EQ(name, stored_name(dir.read(name)));
  EXPECT_EQ(2u, dir.entries().size()) << "temporary files left";
}

// A stale backup copy never gives an old id for a name that has its own
// file, wherever the entries stand in the directory; backups still fill in
// names without one.
TEST_F(StoreRules, TheFileNamedAfterTheProfileDecides) {
  const std::string current = styled(make_profile("web", "id-new"));
  const std::string stale = styled(make_profile("web", "id-old"));
  for (const bool backup_first : {true, false}) {
    SCOPED_TRACE(backup_first ? "backup written first" : "backup written last");
    const std::vector<std::pair<std::string, std::string>> files = {{"web.config~", stale}, {"web", current}};
    for (int i = 0; i < 2; ++i) {
      const auto& file = files[backup_first ? i : 1 - i];
      dir.write(file.first, file.second);
    }
    dir.write("db.config.bak", styled(make_profile("db", "id-db")));  // no db.config
    EXPECT_EQ("id-new", Profile::name2id("web"));
    EXPECT_EQ("web", Profile::id2name("id-new"));
    EXPECT_EQ("", Profile::id2name("id-old"));
    EXPECT_EQ("db", Profile::id2name("id-db"));
    EXPECT_EQ("id-db", Profile::name2id("db"));
    EXPECT_EQ((std::vector<std::string>{"db", "id-db", "id-new", "web"}), Profile::list(true));
    dir.remove_directory();
    dir.create_directory();
  }
}

// Adoption never replaces a profile that another process saved while the
// inspection was under way: the winner's profile is loaded instead.
TEST_F(StoreRules, AdoptionLoadsAProfileSavedDuringItsInspection) {
  vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
  engine.expect(vaztest::Reply::with_status(200, R"({"Id": "abc123", "Name": "/web", "Image": "sha256:e4f9"})")
                    .delay(300));
  Profile winner = make_profile("web", "abc123");
  winner.cmd = "the administrator's command";
  bool saved = false;
  std::thread other([&] {
    if (!engine.wait_for_requests(1, 5000)) return;
    saved = winner.save();
    winner.locked_file.reset();
  });
  DockerError error{7, "untouched"};
  const ProfilePtr profile = Container::to_profile("web", error);
  other.join();
  EXPECT_TRUE(saved);
  ASSERT_TRUE(profile);
  EXPECT_EQ("the administrator's command", profile->cmd);
  EXPECT_TRUE(profile->locked_file);
  EXPECT_EQ(7, error.code);
  EXPECT_EQ(1u, engine.requests().size());
  profile->locked_file.reset();
  EXPECT_EQ(styled(winner), dir.read("web"));
}

// A command whose adoption read a document that is no container record
// fails with 599 and a fixed text, and sends nothing else.
TEST_F(StoreRules, UnreadableInspectionFailsTheCommand) {
  const char kNoRecord[] = "the engine's inspection is not a container record";
  // The document, and the record's text: a null reply is refused as JSON
  // already, with its body.
  const std::vector<std::pair<std::string, std::string>> documents = {
      {R"({"Id": "abc123"})", kNoRecord}, {R"({"Id": "abc123", "Name": 5})", kNoRecord},
      {R"({"Id": "abc123", "Name": ""})", kNoRecord}, {R"({"Id": "abc123", "Name": "/"})", kNoRecord},
      {"[1]", kNoRecord}, {R"("web")", kNoRecord},
      {"null", "null"}};
  for (const auto& document : documents) {
    SCOPED_TRACE(document.first);
    vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
    engine.expect(vaztest::Reply::with_status(200, document.first));
    DockerError error{7, "untouched"};
    Container::start("web", error);
    EXPECT_EQ(599, error.code);
    EXPECT_EQ(document.second, error.message);
    EXPECT_EQ(1u, engine.requests().size());
    EXPECT_TRUE(dir.entries().empty());
  }
}

}  // namespace
