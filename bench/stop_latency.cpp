// How long a stop takes: STREAMS event streams wait on an engine that sent
// its reply's head and fell silent; each is stopped through its own handle
// from another thread, and the time from stop() to the return of
// EngineEvent::watch is measured. Prints the median, the 99th percentile
// and the largest of ROUNDS x STREAMS stops, in microseconds. The engine is
// a thread of this program on a socket of its own (argument 1).
//
//   vazb_stop_latency SOCKET [STREAMS [ROUNDS]]

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vazivedereziv/engine_event.h"
#include "vazivedereziv/settings.h"
#include "vazivedereziv/stop_handle.h"

namespace {

typedef std::chrono::steady_clock Clock;

const char kHead[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";

// Answers every connection's request with the head alone and keeps it open.
std::mutex held_mutex;

void serve(int listener, std::atomic<int>& answered, std::vector<int>& held) {
  for (;;) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    char request[4096];
    if (recv(fd, request, sizeof request, 0) <= 0 || send(fd, kHead, sizeof kHead - 1, MSG_NOSIGNAL) < 0) {
      close(fd);
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(held_mutex);
      held.push_back(fd);
    }
    ++answered;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vazb_stop_latency SOCKET [STREAMS [ROUNDS]]\n");
    return 64;
  }
  const std::string path = argv[1];
  const int streams = argc > 2 ? std::atoi(argv[2]) : 40;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 25;
  Settings settings = Settings::get();
  settings.engine_socket = path;
  if (!Settings::set(settings)) return 64;

  unlink(path.c_str());
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 128) != 0) {
    std::perror("listen");
    return 1;
  }
  std::atomic<int> answered(0);
  std::vector<int> held;
  std::thread engine(serve, listener, std::ref(answered), std::ref(held));

  std::vector<double> micros;
  for (int round = 0; round < rounds; ++round) {
    std::vector<StopHandle> handles(static_cast<std::size_t>(streams));
    std::vector<Clock::time_point> returned(static_cast<std::size_t>(streams));
    std::vector<std::thread> watchers;
    const int before = answered.load();
    for (int i = 0; i < streams; ++i) {
      watchers.emplace_back([&, i] {
        EngineEvent::watch({}, boost::posix_time::ptime(), boost::posix_time::ptime(),
                           [](const EngineEvent&) { return true; }, boost::none, handles[i]);
        returned[i] = Clock::now();
      });
    }
    // Every stream has its head; give them a moment to be back in their
    // poll (a stop before that is only quicker).
    while (answered.load() < before + streams) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<Clock::time_point> stopped(static_cast<std::size_t>(streams));
    for (int i = 0; i < streams; ++i) {
      stopped[i] = Clock::now();
      handles[i].stop();
    }
    for (std::thread& watcher : watchers) watcher.join();
    for (int i = 0; i < streams; ++i) {
      micros.push_back(std::chrono::duration<double, std::micro>(returned[i] - stopped[i]).count());
    }
    std::lock_guard<std::mutex> lock(held_mutex);
    for (const int fd : held) close(fd);
    held.clear();
  }
  std::sort(micros.begin(), micros.end());
  std::printf("stops: %zu (%d streams x %d rounds)\nmedian: %.0f us\np99: %.0f us\nmax: %.0f us\n",
              micros.size(), streams, rounds, micros[micros.size() / 2], micros[micros.size() * 99 / 100],
              micros.back());
  shutdown(listener, SHUT_RDWR);
  close(listener);
  engine.join();
  unlink(path.c_str());
  return 0;
}
