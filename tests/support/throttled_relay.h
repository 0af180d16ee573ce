#ifndef VAZIVEDEREZIV_TESTS_SUPPORT_THROTTLED_RELAY_H_
#define VAZIVEDEREZIV_TESTS_SUPPORT_THROTTLED_RELAY_H_

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace vaztest {

// A loopback TCP relay in front of a local server (the registry) that hands
// each connection's client at most a fixed number of bytes a second, so
// that a download of a few megabytes lasts seconds and something can happen
// in its middle. It listens on a port the kernel picked; the engine trusts
// any registry on 127.0.0.1 over plain HTTP, so "127.0.0.1:PORT/" is a
// registry prefix. The relay stands for the network between engine and
// registry, and it is the test's own: stopping it never touches the server
// or a port someone else could take meanwhile.
class ThrottledRelay {
 public:
  // Starts relaying to 127.0.0.1:upstream_port; port() is 0 (and the
  // current test has failed) when it cannot listen.
  ThrottledRelay(int upstream_port, std::size_t bytes_per_second);
  // Stops the relay's thread and closes every connection.
  ~ThrottledRelay();
  ThrottledRelay(const ThrottledRelay&) = delete;
  ThrottledRelay& operator=(const ThrottledRelay&) = delete;

  int port() const { return port_; }

  // From now on the registry is gone for the client: every open connection
  // breaks, and new ones are closed at once. On loopback the kernel would
  // still deliver what a stopped server had written (a whole layer fits its
  // send buffer); across a network those bytes die with the server, and so
  // they do here. The port stays the relay's.
  void stop_serving() { stop_serving_ = true; }

 private:
  struct Pair {
    int client;
    int upstream;
    double budget;  // bytes that may go to the client now
  };

  void accept_one();
  void close_all();
  void run();

  int upstream_port_;
  double rate_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> stop_serving_{false};
  bool stopped_ = false;      // stop_serving took effect; the relay's thread only
  std::thread thread_;
  std::vector<Pair> pairs_;  // only touched by the relay's thread until it ends
};

}  // namespace vaztest

#endif  // VAZIVEDEREZIV_TESTS_SUPPORT_THROTTLED_RELAY_H_
