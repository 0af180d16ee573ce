// Against the throwaway Docker Engine: a profile that would make another
// container than it describes is refused before the engine hears of it,
// and the container list is one exchange without phantoms while containers
// come and go.

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/engine_differences.h"
#include "support/engine_test.h"
#include "support/real_engine.h"
#include "support/share_table.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/profile.h"

namespace {

// Called with every request text before the library sends it; empty
// outside the test that sets it.
std::function<void(const std::string&)> before_send;

}  // namespace

// The library sends its requests with send(2). This definition comes first
// in the test program's symbol lookup, so a test can act between two
// requests of one library call, which no engine lets it do otherwise.
extern "C" ssize_t send(int fd, const void* data, size_t length, int flags) {
  typedef ssize_t (*Send)(int, const void*, size_t, int);
  static const Send real_send = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "send"));
  if (before_send) before_send(std::string(static_cast<const char*>(data), length));
  return real_send(fd, data, length, flags);
}

namespace {

using vaztest::shell_quote;

class TrustEngine : public vaztest::EngineTest {
 protected:
  std::string scratch;  // holds the folder of the share share1
  std::string share;    // that folder, with an empty folder "data"

  void TearDown() override {
    before_send = nullptr;
    // The containers go first: one has the share's folder bound in.
    EngineTest::TearDown();
    if (!share.empty()) {
      // Empty folders only: nothing here removes what it did not make.
      rmdir((share + "/data").c_str());
      rmdir(share.c_str());
      rmdir(scratch.c_str());
    }
  }

  bool exists(const std::string& name) const {
    return docker.docker("inspect " + shell_quote(name)).status == 0;
  }
};

struct RefusalCase {
  const char* what;
  std::function<void(Profile&)> fill;
  std::string message;
};

TEST_F(TrustEngine, CreateRefusesWhatTheBodyWouldChange) {
  char folder[] = "/tmp/vaztrust.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  scratch = folder;
  share = scratch + "/share1";
  ASSERT_EQ(0, mkdir(share.c_str(), 0755));
  ASSERT_EQ(0, mkdir((share + "/data").c_str(), 0755));
  vaztest::ShareTable shares;
  shares.add("share1", share);
  VolumeBinding escape;
  escape.host_volume_file = "/share1/../../../../etc";
  escape.mount_point = "/host-etc";
  escape.type = "ro";

  const std::vector<RefusalCase> cases = {
      {"a command that does not split", [](Profile& p) { p.cmd = "env MODE=prod sleep 30"; },
       "cmd \"env MODE=prod sleep 30\" does not split into words at byte 9: \"=\" must be quoted "
       "(write \\=, or put the word in quotes: '...')"},
      {"an unterminated quote", [](Profile& p) { p.cmd = "sh -c 'sleep 30"; },
       "cmd \"sh -c 'sleep 30\" does not split into words at byte 7: this single quote is never closed"},
      // 3 GiB assigned to the record's 32 bits.
      {"a memory limit beyond 32 bits",
       [](Profile& p) { p.memory_limit = static_cast<int32_t>(static_cast<int64_t>(3) << 30); },
       "memory_limit -1073741824 is negative"},
      {"a binding that climbs out of its share",
       [&escape](Profile& p) { p.volume_bindings = {escape}; },
       "volume binding \"/share1/../../../../etc\" is refused: \"..\" cannot be part of a bound path"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    Profile profile;
    profile.name = "vazt-refused" + std::to_string(made.size());
    profile.image = "busybox:latest";
    profile.cmd = "sleep 30";
    c.fill(profile);
    made.insert(profile.name);
    DockerError error{7, "untouched"};
    EXPECT_FALSE(Container::create(profile, error));
    EXPECT_EQ(599, error.code);
    EXPECT_EQ(c.message, error.message);
    EXPECT_FALSE(exists(profile.name));
  }

  // Written the way that splits and stays inside, the same is created.
  Profile profile;
  profile.name = "vazt-quoted";
  profile.image = "busybox:latest";
  profile.cmd = "env 'MODE=prod' sleep 30";
  VolumeBinding data;
  data.host_volume_file = "/share1/data";
  data.mount_point = "/data";
  data.type = "rw";
  profile.volume_bindings = {data};
  made.insert(profile.name);
  DockerError error{7, "untouched"};
  ASSERT_TRUE(Container::create(profile, error)) << error.message;
  EXPECT_EQ("[\"env\",\"MODE=prod\",\"sleep\",\"30\"]",
            docker.docker_ok("inspect -f '{{json .Config.Cmd}}' vazt-quoted"));
  EXPECT_EQ("[\"" + share + "/data:/data:" + vaztest::engine_answer("bind_mode_read_back") + "\"]",
            docker.docker_ok("inspect -f '{{json .HostConfig.Binds}}' vazt-quoted"));
}

// The list is one exchange, the engine's own account at one moment: a
// container removed just before it is asked is not listed. While containers come and go, every list names each
// container once and by its name: never the empty name of one that went
// between two requests, never a failure.
TEST_F(TrustEngine, TheListIsOneExchangeAndHasNoPhantomWhileContainersComeAndGo) {
  const int kChurners = 4;
  made = {"vazt-stays", "vazt-goes"};
  for (int i = 0; i < kChurners; ++i) made.insert("vazt-churn-" + std::to_string(i));
  docker.docker_ok("create --name vazt-stays busybox:latest true");
  docker.docker_ok("create --name vazt-goes busybox:latest true");

  std::atomic<int> requests{0};
  std::atomic<bool> remove_first{true};
  const vaztest::RealEngine& engine = docker;
  // Requests, not pieces of one: each starts with its method. The API
  // version question of a fresh connection is not the list's.
  const auto count = [&requests](const std::string& request) {
    if (request.compare(0, 4, "GET ") == 0 && request.compare(0, 13, "GET /version ") != 0) ++requests;
  };
  before_send = [&](const std::string& request) {
    count(request);
    if (remove_first.exchange(false)) engine.docker_ok("rm -f vazt-goes");
  };
  DockerError error{7, "untouched"};
  std::vector<std::string> names = Container::list(error);
  before_send = count;
  EXPECT_EQ(1, requests.load());
  EXPECT_EQ(7, error.code) << error.message;
  EXPECT_EQ(1, std::count(names.begin(), names.end(), "vazt-stays"));
  EXPECT_EQ(0, std::count(names.begin(), names.end(), "vazt-goes"));

  std::atomic<bool> done{false};
  std::atomic<int> cycles{0};
  std::atomic<int> made_and_removed{0};
  std::vector<std::thread> churners;
  for (int i = 0; i < kChurners; ++i) {
    churners.emplace_back([&, i] {
      const std::string name = "vazt-churn-" + std::to_string(i);
      while (!done) {
        const bool ran = engine.docker("run -d --name " + name + " busybox:latest true").status == 0;
        if (engine.docker("rm -f " + name).status == 0 && ran) ++made_and_removed;
        ++cycles;
      }
    });
  }
  int lists = 0;
  int engine_races = 0;
  std::string faults;
  // Lists until the containers came and went many times meanwhile.
  // Podman's list itself fails now and then with 500 "... no such
  // process" when a container exits while Podman reads its process to
  // build the list: the library passes that refusal on, and the list is
  // asked again. Docker never refuses a list.
  for (int asked = 0; (lists < 20 || cycles < 40) && asked < 400; ++asked) {
    const int seen = cycles;
    if (!vaztest::wait_until([&] { return cycles > seen; })) break;
    DockerError listing{7, "untouched"};
    names = Container::list(listing);
    if (docker.podman && listing.code == 500 && listing.message.find("no such process") != std::string::npos) {
      ++engine_races;
      continue;
    }
    ++lists;
    if (listing.code != 7) faults += "list failed: " + listing.message + "\n";
    if (std::count(names.begin(), names.end(), "vazt-stays") != 1) faults += "vazt-stays not listed once\n";
    for (const std::string& name : names) {
      if (name.empty() || name.find('/') != std::string::npos) faults += "listed \"" + name + "\"\n";
    }
    if (faults.size() > 2000) break;
  }
  done = true;
  for (std::thread& churner : churners) churner.join();
  EXPECT_EQ("", faults) << lists << " lists, " << engine_races << " refused by the engine's own race";
  EXPECT_GE(lists, 20);
  EXPECT_GT(made_and_removed.load(), 0);

  requests = 0;
  names = Container::list(error);
  before_send = nullptr;
  EXPECT_EQ(1, requests.load());
  std::vector<std::string> expected;
  std::istringstream lines(docker.docker_ok("ps -a --format '{{.Names}}'"));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) expected.push_back(line);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, names);
}

}  // namespace
