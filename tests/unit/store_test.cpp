/*
 * Checks how profiles are loaded, saved, removed, listed and looked up as files in a directory,
 * and what each step leaves on disk, in the log and under lock. The StoreTest fixture supplies the
 * directory, make_profile and styled give the text a file should hold, and the tests compare it
 * byte for byte. Locks are observed from outside, by opening the same file a second time. The
 * tests share one piece of global state, clock_broken, which the replaced gettimeofday reads on
 * every call, so a test that sets it must clear it again.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include "support/log_capture.h"
#include "support/profile_dir.h"
#include "support/sample_profile.h"
#include "vazivedereziv/profile.h"

namespace {

// The lock routine reads the time through Boost's microsecond clock, which
// calls gettimeofday; this stand-in makes that clock fail on demand.
std::atomic<bool> clock_broken{false};

}  // namespace

// Defined in the test program with C linkage, so it takes the place of the C library's function
// for callers in the whole process, not just the store. That is why it must give the real time
// whenever the flag is off.
extern "C" int gettimeofday(struct timeval* __restrict tv, void* __restrict) noexcept {
  if (clock_broken) {
    // Too far ahead for gmtime, so the clock's conversion throws.
    tv->tv_sec = std::numeric_limits<time_t>::max();
    tv->tv_usec = 0;
    return 0;
  }
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  tv->tv_sec = now.tv_sec;
  // Nanoseconds become microseconds by integer division, which rounds down: 1999 ns gives 1.
  tv->tv_usec = now.tv_nsec / 1000;
  return 0;
}

namespace {

typedef boost::shared_ptr<Profile> ProfilePtr;

using vaztest::styled;

// The second argument becomes the id, which a load later reports as loaded_id. The variable added
// here means that each text also carries an entry in env_variables.
Profile make_profile(const std::string& name, const std::string& id) {
  Profile profile = vaztest::sample_profile(name, id);
  profile.env_variables["PASSWORD"] = "secret";
  return profile;
}

// Whether another open of path finds the file exclusively locked.
bool locked_elsewhere(const std::string& path) {
  // flock locks belong to the open file description, so this fresh open conflicts with a lock held
  // through another descriptor even within the same process. A file that can't be opened counts as
  // not locked.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A shared request is refused only while someone holds an exclusive lock, and LOCK_NB makes it
  // fail at once instead of waiting. If it is granted, the close below gives it up again.
  const bool locked = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return locked;
}

// Returns the permission bits with set-id and sticky bits, or 0 if the file can't be examined, so
// a missing file fails a comparison with 0600.
mode_t mode_of(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// The count includes "." and ".." and the descriptor opendir itself uses. These extras are the
// same in each call, so only the difference between two counts has a meaning.
std::size_t open_descriptors() {
  std::size_t count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dir != nullptr && readdir(dir) != nullptr) ++count;
  if (dir != nullptr) closedir(dir);
  return count;
}

class StoreTest : public ::testing::Test {
 protected:
  vaztest::ProfileDir dir;
};

TEST_F(StoreTest, LoadReadsAndLoadForWriteHolds) {
  const Profile stored = make_profile("web", "4f2a");
  dir.write("web", styled(stored));
  EXPECT_TRUE(Profile::is_name("web"));
  EXPECT_FALSE(Profile::is_name("db"));

  const ProfilePtr reader = Profile::load("web", false);
  ASSERT_TRUE(reader);
  EXPECT_EQ("4f2a", reader->loaded_id);
  EXPECT_EQ("sleep 300", reader->cmd);
  // Loading for reading leaves no lock behind, so other processes can still take the file for
  // writing.
  EXPECT_FALSE(reader->locked_file);
  EXPECT_FALSE(locked_elsewhere(dir.file("web")));

  ProfilePtr writer = Profile::load("web", true);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->locked_file);
  EXPECT_EQ("4f2a", writer->loaded_id);
  EXPECT_TRUE(locked_elsewhere(dir.file("web")));
  // Drops the only pointer to the profile, and the lock must go with it. The text is then compared
  // because holding a file without saving must not change it.
  writer.reset();
  EXPECT_FALSE(locked_elsewhere(dir.file("web")));
  EXPECT_EQ(styled(stored), dir.read("web"));
}

TEST_F(StoreTest, LoadForWriteOfAMissingFileCreatesNothing) {
  EXPECT_FALSE(Profile::load("absent", true));
  EXPECT_FALSE(Profile::load("absent", false));
  EXPECT_TRUE(dir.entries().empty());
}

// Whatever the bytes of a profile file, load gives an empty pointer, throws
// nothing, and leaves the file as it was.
TEST_F(StoreTest, CorruptFilesLoadAsNothing) {
  const std::string valid = styled(make_profile("p", "i"));
  // Carries valid values for id, image and name, so that each case built on it fails because of
  // the one malformed member added to it and not for lack of a required one.
  const std::string members = R"("id": "i", "image": "img", "name": "p", )";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"brace", "{"},
      {"half", valid.substr(0, valid.size() / 2)},
      {"object", "{}"},
      {"array", "[]"},
      {"null", "null"},
      {"string", "\"p\""},
      {"binary", std::string("\x00\xff\xfe\x7b\x22\x01", 6)},
      {"deep", std::string(200000, '[')},
      {"noimage", R"({"id": "i", "name": "p"})"},
      {"shortcut", "{" + members + R"("shortcut": {"enable_shortcut": "yes"}})"},
      {"links", "{" + members + R"("links": [{"link_container": "db", "alias": {}}]})"},
      {"env", "{" + members + R"("env_variables": [{"key": ["A"], "value": "1"}]})"},
      {"ports", "{" + members + R"("port_bindings": [{"container_port": "80"}]})"},
      {"comment", "/* " + valid},
      {"volumes", "{" + members + R"("volume_bindings": [{"type": []}]})"},
  };
  for (const auto& c : cases) dir.write(c.first, c.second);
  // These three have the file names of profiles but are no regular files. A plain blocking open of
  // the FIFO for reading would wait for a writer and hang the test.
  ASSERT_EQ(0, mkdir(dir.file("directory").c_str(), 0755));
  ASSERT_EQ(0, mkfifo(dir.file("fifo").c_str(), 0644));
  ASSERT_EQ(0, symlink("nowhere", dir.file("dangling").c_str()));
  const std::vector<std::string> before = dir.entries();
  std::vector<std::string> names = {"directory", "fifo", "dangling"};
  for (const auto& c : cases) names.push_back(c.first);

  vaztest::LogCapture log;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // is_name asks only whether a file exists, not whether it can be loaded, so even the directory
    // and the broken texts count. The dangling link leads to nothing and does not.
    EXPECT_EQ(name != "dangling", Profile::is_name(name));
    EXPECT_NO_THROW({
      EXPECT_FALSE(Profile::load(name, false));
      EXPECT_FALSE(Profile::load(name, true));
    });
  }
  // The returned names don't matter here, only that the listing gets past every broken file
  // without throwing.
  EXPECT_NO_THROW(Profile::list(true));
  for (const auto& c : cases) EXPECT_EQ(c.second, dir.read(c.first)) << c.first;
  EXPECT_EQ(before, dir.entries());
  // Only what is no regular file is logged (by load and by the listing).
  const std::set<std::string> skipped = {"Skip " + dir.file("directory") + ": not a regular file",
                                         "Skip " + dir.file("fifo") + ": not a regular file",
                                         "Skip " + dir.file("dangling") + ": a symbolic link"};
  const std::vector<std::string> texts = log.texts();
  // Compared as sets, since the two loads and the listing can log the same line several times for
  // one entry.
  EXPECT_EQ(skipped, std::set<std::string>(texts.begin(), texts.end()));
}

TEST_F(StoreTest, SavesLeaveExactlyTheLatestTextAndKeepTheFileLocked) {
  dir.write("web", styled(make_profile("web", "old")));
  ProfilePtr held = Profile::load("web", true);
  ASSERT_TRUE(held);
  for (const char* cmd : {"first", "second", "third"}) {
    held->cmd = cmd;
    ASSERT_TRUE(held->save()) << cmd;
    // Each save must replace the whole text, keep the lock on the file now bearing the name, and
    // leave no temporary file; the loop repeats this to show that one save doesn't spoil the next.
    EXPECT_EQ(styled(*held), dir.read("web"));
    EXPECT_TRUE(locked_elsewhere(dir.file("web")));
    EXPECT_EQ(std::vector<std::string>{"web.config"}, dir.entries());
  }
  // loaded_id still holds the id read by the load; saving does not clear it.
  EXPECT_EQ("old", held->loaded_id);
  held.reset();
  EXPECT_FALSE(locked_elsewhere(dir.file("web")));

  // A profile that holds nothing takes the file it saves.
  ProfilePtr reader = Profile::load("web", false);
  ASSERT_TRUE(reader);
  reader->cmd = "fourth";
  ASSERT_TRUE(reader->save());
  EXPECT_TRUE(reader->locked_file);
  EXPECT_TRUE(locked_elsewhere(dir.file("web")));
  EXPECT_EQ(styled(*reader), dir.read("web"));
}

TEST_F(StoreTest, FirstSaveCreatesTheFileWithMode0600UnderAnyUmask) {
  // The masks press from both sides: 0 would let too wide a mode through, while 0277 would cut a
  // requested 0600 down to 0400. The mode therefore can't be left to the umask.
  for (const mode_t mask : {mode_t(0), mode_t(022), mode_t(0277)}) {
    SCOPED_TRACE(mask);
    const mode_t previous = umask(mask);
    Profile created = make_profile("new", "id");
    const bool first = created.save();
    const mode_t first_mode = mode_of(dir.file("new"));
    created.cmd = "again";
    const bool second = created.save();
    const mode_t second_mode = mode_of(dir.file("new"));
    // The umask belongs to the whole process, so the results are stored first and the mask is
    // restored before anything is checked.
    umask(previous);
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_EQ(0600u, first_mode);
    EXPECT_EQ(0600u, second_mode);
    EXPECT_EQ(styled(created), dir.read("new"));
    EXPECT_TRUE(created.locked_file);
    EXPECT_EQ(std::vector<std::string>{"new.config"}, dir.entries());
    // Releases the lock and removes the file, so that the next mask again meets a first save.
    created.locked_file.reset();
    unlink(dir.file("new").c_str());
  }
}

TEST_F(StoreTest, RemoveOfAProfileWithoutFileDoesNothing) {
  dir.write("other", "{}");
  Profile ghost = make_profile("ghost", "g");
  ghost.remove();
  // With no file to remove there is nothing to lock, and the profile must not end up holding
  // anything.
  EXPECT_FALSE(ghost.locked_file);
  EXPECT_EQ(std::vector<std::string>{"other.config"}, dir.entries());
}

TEST_F(StoreTest, RemoveOfAnUnheldProfileUnlinksAndHolds) {
  dir.write("web", styled(make_profile("web", "w")));
  ProfilePtr reader = Profile::load("web", false);
  ASSERT_TRUE(reader);
  reader->remove();
  EXPECT_TRUE(dir.entries().empty());
  // Removing takes hold of the file even though the profile was only read, and the hold outlasts
  // the unlinking.
  EXPECT_TRUE(reader->locked_file);
}

// A removed profile has no file of its name any more: a save creates one
// only where none exists, and never overwrites the file of a successor.
TEST_F(StoreTest, RemovedProfileSavesOnlyWhereNoFileExists) {
  dir.write("web", styled(make_profile("web", "w")));
  ProfilePtr held = Profile::load("web", true);
  ASSERT_TRUE(held);
  held->remove();
  EXPECT_TRUE(dir.entries().empty());

  held->cmd = "after remove, a much longer command line than the one before";
  ASSERT_TRUE(held->save());
  EXPECT_EQ(std::vector<std::string>{"web.config"}, dir.entries());
  EXPECT_EQ(styled(*held), dir.read("web"));
  // The lock must be on the newly created file, not just on the removed one that the profile held
  // before.
  EXPECT_TRUE(locked_elsewhere(dir.file("web")));
  held->remove();
  EXPECT_TRUE(dir.entries().empty());

  Profile successor = make_profile("web", "successor");
  ASSERT_TRUE(successor.save());
  // Lets go of the lock, so that the refusal below comes from the file's existence and not from
  // waiting for its holder.
  successor.locked_file.reset();
  vaztest::LogCapture log;
  held->cmd = "short";
  EXPECT_FALSE(held->save());
  EXPECT_EQ(std::vector<std::string>{"Refuse to save profile web over another profile's file"}, log.texts());
  // The held profile bears the successor's name but not its file, so this second remove must leave
  // the successor's file in place.
  held->remove();
  EXPECT_EQ(styled(successor), dir.read("web"));
  EXPECT_EQ(std::vector<std::string>{"web.config"}, dir.entries());
}

// Builds the text of a profile file, without the member named by missing if one is given.
std::string index_text(const std::string& name, const std::string& id, const std::string& missing = "") {
  Json::Value value = make_profile(name, id).to_json();
  value.removeMember(missing);
  return Json::StyledWriter().write(value);
}

TEST_F(StoreTest, DirectoryIndexNeedsTheSevenMembers) {
  dir.write("a", index_text("web", "id-web"));  // the file's own "name" counts
  dir.write("web.config.bak", index_text("old", "id-old"));
  dir.write("noid", index_text("noid", ""));
  Json::Value unconvertible = make_profile("bad", "id-bad").to_json();
  // An object can't be converted to a string, so this file has all seven members and still must
  // not appear in the index.
  unconvertible["name"] = Json::Value(Json::objectValue);
  dir.write("bad", Json::StyledWriter().write(unconvertible));
  // Neither name contains ".config", so the valid profiles inside must stay out of the index. They
  // are written directly because the fixture's write takes a profile name, not a file name.
  const std::string outside[] = {".vaz-save-tmp", "notes.txt"};
  for (const std::string& entry : outside) {
    const std::string text = index_text("hidden", "id-hidden");
    std::FILE* file = std::fopen((dir.path() + entry).c_str(), "w");
    ASSERT_TRUE(file);
    std::fputs(text.c_str(), file);
    std::fclose(file);
  }
  const std::vector<std::string> seven = {"id",      "name",   "image",          "is_package",
                                          "exporting", "is_kibo", "kibo_bind_share"};
  // Writes seven files, each lacking a different member and named after it, such as "miss-image"
  // for the one without an image.
  for (const std::string& member : seven) dir.write("miss-" + member, index_text("miss-" + member, "id-" + member, member));

  vaztest::LogCapture log;
  // With true the list merges ids and names in sorted order; the empty entry is the id of "noid".
  // With false it holds names alone. No "miss-" entry appears in either.
  EXPECT_EQ((std::vector<std::string>{"", "id-old", "id-web", "noid", "old", "web"}), Profile::list(true));
  EXPECT_EQ((std::vector<std::string>{"noid", "old", "web"}), Profile::list(false));

  struct Lookup {
    std::string key;
    std::string name;  // id2name
    std::string id;    // name2id
  };
  std::vector<Lookup> lookups = {
      {"id-web", "web", "id-web"},
      {"web", "web", "id-web"},
      {"old", "old", "id-old"},
      {"noid", "noid", ""},
      {"a", "a", "id-web"},  // no key, but a file of that name
      {"hidden", "", ""},
      {"zzz", "", ""},
  };
  for (const std::string& member : seven) {
    // Loading needs fewer members than the index. A file without "is_kibo" is not indexed, yet
    // name2id finds "id-is_kibo" by its file name; without "image" the load fails too and the
    // result is empty.
    const bool loadable = member != "id" && member != "name" && member != "image";
    lookups.push_back({"miss-" + member, "miss-" + member, loadable ? "id-" + member : ""});
    // Looking up by id has no file name to fall back on, so it finds nothing for any of the seven
    // incomplete files.
    lookups.push_back({"id-" + member, "", ""});
  }
  for (const Lookup& lookup : lookups) {
    EXPECT_EQ(lookup.name, Profile::id2name(lookup.key)) << lookup.key;
    EXPECT_EQ(lookup.id, Profile::name2id(lookup.key)) << lookup.key;
  }
  EXPECT_TRUE(log.texts().empty());
}

TEST_F(StoreTest, MissingDirectoryLogsOnce) {
  dir.remove_directory();
  vaztest::LogCapture log;
  EXPECT_TRUE(Profile::list(true).empty());
  EXPECT_EQ(std::vector<std::string>{"Failed to open dir " + dir.path()}, log.texts());
  // Only the listing's single line is checked; the calls below are judged by their results.
  log.clear();
  EXPECT_EQ("", Profile::id2name("web"));
  EXPECT_EQ("", Profile::name2id("web"));
  Profile profile = make_profile("web", "w");
  EXPECT_FALSE(profile.save());
  EXPECT_FALSE(Profile::load("web", true));
  dir.create_directory();
}

// Names that would reach another file (or none) through the path touch
// nothing: the decoys stay as they are.
TEST_F(StoreTest, NamesWithSlashNulOrNothingTouchNoFile) {
  const std::string decoy = index_text("decoy", "decoy-id");
  dir.write("", decoy);                   // "" + ".config"
  // The directory has to exist, or "sub/p" would fail for want of it and the test would prove
  // nothing about the slash.
  ASSERT_EQ(0, mkdir((dir.path() + "sub").c_str(), 0755));
  dir.write("sub/p", decoy);              // what "sub/p" would name
  for (const char* cut : {"nul", "z"}) {  // what a NUL would cut the path to
    std::FILE* file = std::fopen((dir.path() + cut).c_str(), "w");
    ASSERT_TRUE(file);
    std::fputs(decoy.c_str(), file);
    std::fclose(file);
  }
  const std::vector<std::string> before = dir.entries();
  // The explicit lengths keep the NUL inside the string; without them the constructor would stop
  // at it and yield plain "nul" and "z", which hold no NUL at all.
  const std::vector<std::string> bad = {"", "/", "sub/p", "../p", std::string("nul\0x", 5), std::string("z\0", 2)};
  for (const std::string& name : bad) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(Profile::is_name(name));
    EXPECT_FALSE(Profile::load(name, false));
    EXPECT_FALSE(Profile::load(name, true));
    Profile profile = make_profile(name, "other");
    EXPECT_FALSE(profile.save());
    profile.remove();
    // The remove must not lock anything either, since a lock would mean that some other file had
    // been opened.
    EXPECT_FALSE(profile.locked_file);
    EXPECT_EQ("", Profile::id2name(name));
    EXPECT_EQ("", Profile::name2id(name));
  }
  EXPECT_EQ(before, dir.entries());
  EXPECT_EQ(decoy, dir.read(""));
  EXPECT_EQ(decoy, dir.read("sub/p"));
  EXPECT_FALSE(locked_elsewhere(dir.path() + "nul"));
  // "../p" would land one level above the fixture's directory, where the comparison of its entries
  // can't see it.
  EXPECT_NE(0, access((dir.path() + "../p.config").c_str(), F_OK));
}

TEST_F(StoreTest, ClockFailureEndsTheWaitWithALogLine) {
  dir.write("web", styled(make_profile("web", "w")));
  // Counted before the failing loads, to show below that the exception path closes each file it
  // opened.
  const std::size_t descriptors = open_descriptors();
  vaztest::LogCapture log;
  // Broken only around the two loads, because everything else in the process that asks
  // gettimeofday gets the false time as well.
  clock_broken = true;
  const ProfilePtr reader = Profile::load("web", false);
  const ProfilePtr writer = Profile::load("web", true);
  clock_broken = false;
  EXPECT_FALSE(reader);
  EXPECT_FALSE(writer);
  // One line for each load: reading goes through the timed lock routine just as writing does, and
  // the exception ends as a log line and an empty pointer.
  EXPECT_EQ(std::vector<std::string>(2, "exception: could not convert calendar time to UTC time"), log.texts());
  EXPECT_EQ(descriptors, open_descriptors());
  // With the clock working again the same file loads, so the failed attempts left no lock in the
  // way.
  EXPECT_TRUE(Profile::load("web", false));
}

}  // namespace
