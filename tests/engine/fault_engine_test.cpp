// The real engine restarted between operations and in the middle of a
// pull.
//
// | fault                                        | expected outcome                              |
// |----------------------------------------------|-----------------------------------------------|
// | engine restarted between two operations      | the next operation succeeds at its first try  |
// | (inspect, list, a lifecycle command, images) | (the idle connection is replaced quietly)     |
// | engine restarted in the middle of a pull     | the pull reports code 0 (its reply never      |
// |                                              | ended), not success; the next operation       |
// |                                              | succeeds                                      |
//
// The registry stopped mid-pull is image_engine_test's
// ImagePullBroken.PullWhoseRegistryStopsMidway (the engine's own retries
// make it last a minute; it is not run twice).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/profile_dir.h"
#include "support/real_engine.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/image.h"
#include "vazivedereziv/profile.h"

namespace {

using vaztest::RealEngine;
using vaztest::shell_quote;

const char kContainer[] = "vaz-fault-web";

// A loopback TCP relay to the registry that hands the engine at most rate
// bytes a second per connection, so that a pull of a few megabytes takes
// seconds and something can happen in its middle. The engine trusts any
// registry on 127.0.0.1 over plain HTTP.
class ThrottledRelay {
 public:
  ThrottledRelay(int upstream_port, double rate) : upstream_port_(upstream_port), rate_(rate) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~ThrottledRelay() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    for (const Pair& pair : pairs_) {
      close(pair.client);
      close(pair.upstream);
    }
    close(listener_);
  }

  int port() const { return port_; }

 private:
  struct Pair {
    int client;
    int upstream;
    double budget;
  };

  static sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }

  static bool pass(int from, int to, char* buffer, size_t most) {
    const ssize_t count = recv(from, buffer, most, 0);
    if (count <= 0) return false;
    for (ssize_t sent = 0; sent < count;) {
      const ssize_t put = send(to, buffer + sent, static_cast<size_t>(count - sent), MSG_NOSIGNAL);
      if (put <= 0) return false;
      sent += put;
    }
    return true;
  }

  void run() {
    std::vector<char> buffer(65536);
    auto last = std::chrono::steady_clock::now();
    while (!stopping_) {
      const auto now = std::chrono::steady_clock::now();
      const double seconds = std::chrono::duration<double>(now - last).count();
      last = now;
      std::vector<pollfd> fds = {{listener_, POLLIN, 0}};
      for (Pair& pair : pairs_) {
        pair.budget = std::min(pair.budget + seconds * rate_, rate_ / 20);
        fds.push_back({pair.client, POLLIN, 0});
        fds.push_back({pair.upstream, static_cast<short>(pair.budget >= 1 ? POLLIN : 0), 0});
      }
      if (poll(fds.data(), fds.size(), 10) < 0 && errno != EINTR) return;
      std::vector<Pair> kept;
      for (size_t i = 0; i < pairs_.size(); ++i) {
        Pair& pair = pairs_[i];
        bool open = (fds[1 + 2 * i].revents == 0 ||
                     pass(pair.client, pair.upstream, buffer.data(), buffer.size()));
        const size_t allowed = std::min(buffer.size(), static_cast<size_t>(pair.budget));
        if (open && fds[2 + 2 * i].revents != 0 && allowed > 0) {
          open = pass(pair.upstream, pair.client, buffer.data(), allowed);
          pair.budget -= static_cast<double>(allowed);
        }
        if (open) {
          kept.push_back(pair);
        } else {
          close(pair.client);
          close(pair.upstream);
        }
      }
      pairs_.swap(kept);
      if (fds[0].revents & POLLIN) accept_one();
    }
  }

  void accept_one() {
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(upstream_port_);
    if (upstream < 0 ||
        connect(upstream, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      if (upstream >= 0) close(upstream);
      close(client);
      return;
    }
    pairs_.push_back({client, upstream, 0});
  }

  int upstream_port_;
  double rate_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<Pair> pairs_;
};

class FaultEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.docker("rm -f " + std::string(kContainer));
    engine.docker_ok("create --name " + std::string(kContainer) + " busybox:latest sleep 300");
  }
  void TearDown() override { engine.docker("rm -f " + std::string(kContainer)); }

  const RealEngine& engine = RealEngine::get();
  vaztest::ProfileDir profiles;
};

// Every step runs right after a restart: the connection the previous step
// left idle was closed by the old engine, and the step must not notice.
TEST_F(FaultEngineTest, RestartBetweenOperationsCostsNothing) {
  struct Step {
    const char* what;
    std::function<bool(DockerError&)> run;
  };
  // Three kinds of first request after a restart: a GET with a JSON reply,
  // the POSTs of an adoption and a command, a listing.
  const std::vector<Step> steps = {
      {"inspect", [](DockerError& e) { return !Container::inspect(kContainer, e).isNull(); }},
      {"start, adopting", [](DockerError& e) { Container::start(kContainer, e); return e.code == 0; }},
      {"image list", [](DockerError& e) { return !Image::list(e).empty(); }},
  };
  DockerError warm;
  ASSERT_FALSE(Container::inspect(kContainer, warm).isNull());
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    engine.restart_engine();
    vaztest::LogCapture log;
    DockerError error;
    EXPECT_TRUE(step.run(error)) << error.code << " " << error.message;
    EXPECT_EQ(0, error.code) << error.message;
    for (const std::string& line : log.texts()) ADD_FAILURE() << "logged: " << line;
  }
  EXPECT_TRUE(Profile::is_name(kContainer));
  std::printf("[ figures  ] engine restarts between operations: %zu\n", steps.size());
}

// The pull's callback restarts the engine once a few hundred kilobytes
// came: the relay keeps the download going for seconds, so the engine is
// stopped while it still streams. The callback runs on the pulling thread,
// inside the pull, which is where a caller's code would run too.
std::atomic<bool> restarted{false};
uint64_t last_total = 0;
void restart_midway(uint64_t total) {
  last_total = total;
  if (restarted || total < 300000) return;
  restarted = true;
  RealEngine::get().restart_engine();
}

TEST_F(FaultEngineTest, RestartInTheMiddleOfAPullIsAnErrorNotASuccess) {
  const std::string registry = engine.registry;
  const int registry_port = std::stoi(registry.substr(registry.find(':') + 1));
  // 3 MB layers at 500 kB/s: six seconds each.
  ThrottledRelay relay(registry_port, 500000);
  ASSERT_NE(0, relay.port());
  const std::string prefix = "127.0.0.1:" + std::to_string(relay.port()) + "/";
  const std::string reference = prefix + "layers:v1";
  engine.docker("rmi " + shell_quote(reference));

  DockerError error;
  error.code = 777;
  restarted = false;
  Image::pull(prefix, Image::Name("layers", "v1"), &restart_midway, error);
  EXPECT_TRUE(restarted);
  EXPECT_LT(last_total, 9000000u);
  // 0 when the stream broke off; 500 when the stopping engine still ended
  // it with an error event. Never the untouched record of a success.
  EXPECT_TRUE(error.code == 0 || error.code == 500) << error.code << " " << error.message;
  EXPECT_FALSE(error.message.empty());
  std::printf("[ figures  ] engine restarted mid-pull after %llu bytes: error record %u\n",
              static_cast<unsigned long long>(last_total), static_cast<unsigned>(error.code));
  EXPECT_NE(0, engine.docker("image inspect " + shell_quote(reference)).status)
      << "the image is there: the pull was not cut";

  DockerError next;
  EXPECT_FALSE(Image::list(next).empty());
  EXPECT_EQ(0, next.code) << next.message;
  EXPECT_FALSE(Container::inspect(kContainer, next).isNull());
  EXPECT_EQ(0, next.code) << next.message;
  engine.docker("rmi " + shell_quote(reference));
}

}  // namespace
