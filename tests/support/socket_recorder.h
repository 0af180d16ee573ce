#ifndef VAZIVEDEREZIV_TESTS_SUPPORT_SOCKET_RECORDER_H_
#define VAZIVEDEREZIV_TESTS_SUPPORT_SOCKET_RECORDER_H_

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vaztest {

// A Unix socket in front of a real engine's that passes every byte both
// ways and keeps what the clients sent, so that a test against the real
// engine can read the request lines the library wrote and see that the
// engine answered them. It stands for nothing the library has: the library
// is simply pointed at path() (Settings::engine_socket) for the test.
class SocketRecorder {
 public:
  // Listens at path (in a scratch folder of the test) and relays to the
  // socket engine; path() is empty (and the current test has failed) when
  // it cannot listen.
  SocketRecorder(const std::string& path, const std::string& engine);
  // Stops the relay's thread and closes every connection.
  ~SocketRecorder();
  SocketRecorder(const SocketRecorder&) = delete;
  SocketRecorder& operator=(const SocketRecorder&) = delete;

  const std::string& path() const { return path_; }

  // The request lines ("GET /v1.41/info HTTP/1.1") the clients sent so far,
  // in order, on all connections. Lines of the bodies are not among them.
  std::vector<std::string> request_lines() const;

  // How many connections clients made so far.
  int connections() const { return connections_; }

 private:
  struct Pair {
    int client;
    int upstream;
    std::string pending;  // client bytes after the last line end
  };

  void run();
  void keep(Pair& pair, const char* data, size_t count);

  std::string path_;
  std::string engine_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

}  // namespace vaztest

#endif  // VAZIVEDEREZIV_TESTS_SUPPORT_SOCKET_RECORDER_H_
