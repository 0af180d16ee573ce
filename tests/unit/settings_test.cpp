// The settings record: its defaults, what set() refuses, that every use
// reads it anew (the next request goes to a changed socket, the next save
// to a changed folder, the next wait keeps a changed limit), and that
// threads and forks can read it while another thread sets it.

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_engine.h"
#include "support/log_capture.h"
#include "support/profile_dir.h"
#include "vazivedereziv/vazivedereziv.h"

namespace {

using vaztest::FakeEngine;
using vaztest::Reply;

// Puts back the settings the test program runs with.
class SettingsTest : public ::testing::Test {
 protected:
  // Runs after each test body, even one that a failed ASSERT left early, so a socket or limit set
  // by one test does not reach the next. The kept record came from get(), so set() is expected to
  // take it back.
  ~SettingsTest() override { EXPECT_TRUE(Settings::set(kept_)); }

  // Read while the fixture is built, before the test body can change anything. googletest builds a
  // new fixture for each test.
  const Settings kept_ = Settings::get();
};

// A copy of settings with one change.
template <typename Change>
Settings changed(Settings settings, Change change) {
  // The settings came in by value, so the change touches only this copy and the caller's record
  // can serve the next case unchanged.
  change(settings);
  return settings;
}

TEST_F(SettingsTest, DefaultsAreTheDevicesOwnPlaces) {
  // A record built here, not Settings::get(), which gives whatever the test program has set by
  // then.
  const Settings defaults;
  EXPECT_EQ("/var/run/docker.sock", defaults.engine_socket);
  EXPECT_EQ("/var/packages/Docker/etc/", defaults.profile_directory);
  EXPECT_EQ(std::chrono::seconds(60), defaults.receive_limit);
  EXPECT_EQ(std::chrono::seconds(30), defaults.lock_limit);
  // 256 MiB is 268435456 bytes, and 24 MiB below is 25165824.
  EXPECT_EQ(256u * 1024u * 1024u, defaults.reply_limit_bytes);
  EXPECT_EQ(24u * 1024u * 1024u, defaults.json_limit_bytes);
  // refusal() gives its reason as text, and an empty text for a record it accepts.
  EXPECT_EQ("", Settings::refusal(defaults));
}

TEST_F(SettingsTest, SetRefusesWhatCannotWorkAndChangesNothing) {
  using std::chrono::milliseconds;
  // Serves twice: each row changes one member of it, and after each refusal the settings in force
  // are compared with it. In the rows, the strings with a NUL byte pass their length (8), as the
  // literal alone would end at the NUL. INT_MAX is widened to long before 1 is added, since the
  // sum does not fit an int.
  const Settings base = Settings::get();
  const struct {
    const char* what;
    Settings settings;
    const char* refusal;
  } cases[] = {
      {"empty socket", changed(base, [](Settings& s) { s.engine_socket = ""; }),
       "the engine socket path is empty"},
      {"108-byte socket", changed(base, [](Settings& s) { s.engine_socket = "/" + std::string(107, 's'); }),
       "the engine socket path is longer than 107 bytes, the most a Unix socket address holds"},
      {"NUL in socket", changed(base, [](Settings& s) { s.engine_socket = std::string("/run/a\0b", 8); }),
       "the engine socket path holds a NUL byte"},
      {"empty folder", changed(base, [](Settings& s) { s.profile_directory = ""; }),
       "the profile folder is empty"},
      {"NUL in folder", changed(base, [](Settings& s) { s.profile_directory = std::string("/tmp/a\0/", 8); }),
       "the profile folder holds a NUL byte"},
      {"receive 0", changed(base, [](Settings& s) { s.receive_limit = milliseconds(0); }),
       "the receive limit is not positive"},
      {"receive negative", changed(base, [](Settings& s) { s.receive_limit = milliseconds(-5); }),
       "the receive limit is not positive"},
      {"receive beyond poll",
       changed(base, [](Settings& s) { s.receive_limit = milliseconds(static_cast<long>(INT_MAX) + 1); }),
       "the receive limit is longer than 2147483647 ms (24 days)"},
      {"lock 0", changed(base, [](Settings& s) { s.lock_limit = milliseconds(0); }),
       "the lock limit is not positive"},
      {"reply 0", changed(base, [](Settings& s) { s.reply_limit_bytes = 0; }), "the reply limit is not positive"},
      {"JSON 0", changed(base, [](Settings& s) { s.json_limit_bytes = 0; }), "the JSON limit is not positive"},
  };
  for (const auto& refused : cases) {
    EXPECT_EQ(refused.refusal, Settings::refusal(refused.settings)) << refused.what;
    EXPECT_FALSE(Settings::set(refused.settings)) << refused.what;
    // Read again for each row, so that a refused record that still changed something is reported
    // under its own row's name.
    const Settings now = Settings::get();
    EXPECT_EQ(base.engine_socket, now.engine_socket) << refused.what;
    EXPECT_EQ(base.profile_directory, now.profile_directory) << refused.what;
    EXPECT_EQ(base.receive_limit, now.receive_limit) << refused.what;
    EXPECT_EQ(base.reply_limit_bytes, now.reply_limit_bytes) << refused.what;
  }
}

TEST_F(SettingsTest, SetTakesTheLongestSocketAndGivesTheFolderItsSlash) {
  Settings settings = Settings::get();
  // The slash and 106 letters make 107 bytes, the longest path taken; the refused row above has
  // one byte more. A Unix socket address on Linux has 108 bytes for the path, and the last is left
  // for the closing NUL.
  settings.engine_socket = "/" + std::string(106, 's');
  settings.profile_directory = "/tmp/elsewhere";
  settings.receive_limit = std::chrono::milliseconds(INT_MAX);
  ASSERT_TRUE(Settings::set(settings));
  const Settings now = Settings::get();
  EXPECT_EQ(settings.engine_socket, now.engine_socket);
  // Compared with a literal, not with the settings passed in, because set() stores the folder with
  // a slash added.
  EXPECT_EQ("/tmp/elsewhere/", now.profile_directory);
  EXPECT_EQ(std::chrono::milliseconds(INT_MAX), now.receive_limit);
}

TEST_F(SettingsTest, TheNextRequestGoesToTheSocketSetSinceTheLast) {
  // The first list is expected here before the test sets any socket, so the test program must
  // already run with this path as its engine socket.
  FakeEngine first(VAZTEST_FAKE_SOCKET);
  const std::string second_socket = vaztest::run_folder() + "/second.sock";
  FakeEngine second(second_socket);
  first.expect(Reply::with_status(200, "[]"));
  second.expect(Reply::with_status(200, "[]"));

  DockerError error;
  Image::list(error);
  EXPECT_EQ(0, error.code) << error.message;
  ASSERT_TRUE(Settings::set(changed(Settings::get(), [&](Settings& s) { s.engine_socket = second_socket; })));
  // The connection to the first engine is open and usable; the request
  // goes to the second all the same.
  Image::list(error);
  EXPECT_EQ(0, error.code) << error.message;
  // One request at each engine. Had the second list reused the open connection, the counts would
  // be 2 and 0.
  EXPECT_EQ(1u, first.requests().size());
  EXPECT_EQ(1u, second.requests().size());

  // A socket that is not there is named in the record.
  const std::string missing = vaztest::run_folder() + "/missing.sock";
  ASSERT_TRUE(Settings::set(changed(Settings::get(), [&](Settings& s) { s.engine_socket = missing; })));
  vaztest::LogCapture log;
  Image::list(error);
  // The code is 0 after a good list as well, so it does not tell success from an engine that was
  // never reached. Only the message does.
  EXPECT_EQ(0, error.code);
  EXPECT_EQ("cannot reach the Docker Engine at " + missing + ": No such file or directory", error.message);
}

TEST_F(SettingsTest, TheNextSaveGoesToTheFolderSetSinceTheLast) {
  vaztest::ProfileDir first;
  // Both folders exist side by side, so a save to the wrong one shows up in the entries below. The
  // first save comes before set() and must land in the folder the test program runs with.
  vaztest::ProfileDir second(vaztest::run_folder() + "/profiles-second/");
  Profile web;
  web.name = "web";
  web.id = "1";
  web.image = "busybox:latest";
  ASSERT_TRUE(web.save());
  ASSERT_TRUE(Settings::set(changed(Settings::get(), [&](Settings& s) { s.profile_directory = second.path(); })));
  Profile db = web;
  // The copy takes over web's locked_file and file_name. Both are emptied so that db is saved as a
  // profile of its own, as db.config.
  db.locked_file.reset();
  db.file_name.clear();
  db.name = "db";
  ASSERT_TRUE(db.save());
  // The profile saved earlier stays where it was: a change of folder moves no files, and list()
  // below sees only the new folder.
  EXPECT_EQ((std::vector<std::string>{"web.config"}), first.entries());
  EXPECT_EQ((std::vector<std::string>{"db.config"}), second.entries());
  EXPECT_EQ((std::vector<std::string>{"db"}), Profile::list(false));
}

TEST_F(SettingsTest, TheNextWaitKeepsTheReceiveLimitSetSinceTheLast) {
  FakeEngine engine(VAZTEST_FAKE_SOCKET);
  // The scripted reply is left unfinished, so the request can end only by reaching the receive
  // limit.
  engine.expect(Reply::with_status(200, "[]").silence_after(10));
  ASSERT_TRUE(Settings::set(
      changed(Settings::get(), [](Settings& s) { s.receive_limit = std::chrono::milliseconds(250); })));
  vaztest::LogCapture log;
  DockerError error;
  Image::list(error);
  EXPECT_EQ(0, error.code);
  // 250 ms is written as 0.25 s. The message gives the limit in force for this wait, not the
  // default of 60 s.
  EXPECT_EQ("the Docker Engine did not answer within 0.25 s", error.message);
}

// Two whole records, told apart by every member.
Settings record(int which) {
  Settings settings;
  settings.engine_socket = which == 0 ? "/tmp/zero.sock" : "/tmp/one.sock";
  // Both folders already end in the slash that set() would add, so a record read back equals the
  // one that was set.
  settings.profile_directory = which == 0 ? "/tmp/zero/" : "/tmp/one/";
  settings.receive_limit = std::chrono::milliseconds(which == 0 ? 1000 : 2000);
  settings.lock_limit = std::chrono::milliseconds(which == 0 ? 1000 : 2000);
  settings.reply_limit_bytes = which == 0 ? 1000 : 2000;
  settings.json_limit_bytes = which == 0 ? 1000 : 2000;
  return settings;
}

bool is_whole(const Settings& settings) {
  for (int which : {0, 1}) {
    const Settings expected = record(which);
    // The socket tells which record this should be, and the other five members must then agree
    // with it. The socket of record 1 with the folder "/tmp/zero/" gives false, and so does a
    // socket of neither record.
    if (settings.engine_socket == expected.engine_socket) {
      return settings.profile_directory == expected.profile_directory &&
             settings.receive_limit == expected.receive_limit && settings.lock_limit == expected.lock_limit &&
             settings.reply_limit_bytes == expected.reply_limit_bytes &&
             settings.json_limit_bytes == expected.json_limit_bytes;
    }
  }
  return false;
}

TEST_F(SettingsTest, ReadersInOtherThreadsSeeOneWholeRecordWhileItIsSet) {
  // Set before any reader starts; a reader that still saw the fixture's settings would count them
  // as torn.
  ASSERT_TRUE(Settings::set(record(0)));
  std::atomic<bool> done{false};
  std::thread setter([&done] {
    for (int i = 0; i < 20000; ++i) Settings::set(record(i % 2));
    done = true;
  });
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&done, &torn] {
      while (!done) {
        // Torn records are counted in an atomic, as four threads add to it, and judged once after
        // the joins.
        if (!is_whole(Settings::get())) ++torn;
      }
    });
  }
  // The setter raises done after its last set(), which lets the readers leave their loops; they
  // are joined next, while done and torn still exist.
  setter.join();
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(0, torn.load());
}

TEST_F(SettingsTest, AChildForkedWhileAnotherThreadSetsCanReadThem) {
  ASSERT_TRUE(Settings::set(record(1)));
  std::atomic<bool> done{false};
  std::thread setter([&done] {
    // Here the setter runs until it is told to stop, so that each of the forks below happens while
    // records are being set.
    for (int i = 0; !done; ++i) Settings::set(record(i % 2));
  });
  for (int i = 0; i < 100; ++i) {
    // fork() carries only the calling thread into the child. A plain lock held by the setter at
    // that moment would stay held there, with no thread left to release it.
    const pid_t child = fork();
    // _exit() ends the child at once, without the exit handlers and buffered output it inherited
    // from the test program. Status 0 means a whole record, 1 a torn one.
    if (child == 0) _exit(is_whole(Settings::get()) ? 0 : 1);
    ASSERT_GT(child, 0);
    // A child that found the lock held for good never ends, and the test
    // with it (ctest's time limit then fails it).
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // The exit status means something only for a child that exited by itself, so one killed by a
    // signal fails here too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Must come before the join, or the setter would loop on and the join would never return.
  done = true;
  setter.join();
}

}  // namespace
