/*
 * Relays bytes between clients and an engine socket on one thread and records the request lines
 * going upstream. The constructor listens before it starts the thread, so clients can connect as
 * soon as it returns. run() holds the connection pairs as its own locals; what changes while both
 * threads run is lines_, guarded by mutex_, and the two atomics. A request's bytes are recorded
 * before the same thread relays any reply to them, so a client that has its answer finds its line
 * in request_lines().
 */
#include "support/socket_recorder.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>

#include <gtest/gtest.h>

namespace vaztest {

namespace {

bool unix_address(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // The path needs room for its closing zero byte, so one that fills sun_path exactly is refused.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

int connect_to(const std::string& path) {
  sockaddr_un address;
  if (!unix_address(path, address)) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const char* data, size_t length) {
  while (length > 0) {
    // MSG_NOSIGNAL makes a closed peer an error here instead of a SIGPIPE that would end the test
    // program.
    const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    length -= static_cast<size_t>(sent);
  }
  return true;
}

}  // namespace

SocketRecorder::SocketRecorder(const std::string& path, const std::string& engine) : engine_(engine) {
  sockaddr_un address;
  listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0 || !unix_address(path, address) ||
      bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 16) != 0) {
    ADD_FAILURE() << "recorder: cannot listen at " << path << ": " << std::strerror(errno);
    return;
  }
  path_ = path;
  thread_ = std::thread([this] { run(); });
}

SocketRecorder::~SocketRecorder() {
  stopping_ = true;
  // The thread uses the listener, so it is joined before the descriptor is closed.
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) close(listener_);
  if (!path_.empty()) unlink(path_.c_str());
}

std::vector<std::string> SocketRecorder::request_lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

void SocketRecorder::keep(Pair& pair, const char* data, size_t count) {
  static const std::regex request_line("[A-Z]+ /[^ ]* HTTP/1\\.[01]");
  pair.pending.append(data, count);
  std::string::size_type start = 0;
  // A read may end in mid-line: after "GET /a HT" nothing is matched until "TP/1.1\r\n" arrives
  // and completes it.
  for (std::string::size_type end; (end = pair.pending.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string line = pair.pending.substr(start, end - start);
    if (std::regex_match(line, request_line)) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    }
  }
  pair.pending.erase(0, start);
}

void SocketRecorder::run() {
  std::vector<Pair> pairs;
  char buffer[65536];
  while (!stopping_) {
    std::vector<pollfd> fds;
    fds.push_back({listener_, POLLIN, 0});
    for (const Pair& pair : pairs) {
      fds.push_back({pair.client, POLLIN, 0});
      fds.push_back({pair.upstream, POLLIN, 0});
    }
    // A short wait, so that the destructor's stop is seen soon.
    if (poll(fds.data(), fds.size(), 50) <= 0) continue;
    std::vector<bool> closed(pairs.size(), false);
    for (size_t i = 0; i < pairs.size(); ++i) {
      for (int side = 0; side < 2 && !closed[i]; ++side) {
        // Slot 0 is the listener, so pair 1 has its client at 3 and its upstream at 4.
        if (fds[1 + 2 * i + side].revents == 0) continue;
        const int from = side == 0 ? pairs[i].client : pairs[i].upstream;
        const int to = side == 0 ? pairs[i].upstream : pairs[i].client;
        const ssize_t count = recv(from, buffer, sizeof buffer, 0);
        if (count <= 0 || !send_all(to, buffer, static_cast<size_t>(count))) {
          closed[i] = true;
          break;
        }
        if (side == 0) keep(pairs[i], buffer, static_cast<size_t>(count));
      }
    }
    // Going from the back keeps the lower indexes of closed and pairs in step while elements are
    // erased.
    for (size_t i = pairs.size(); i-- > 0;) {
      if (!closed[i]) continue;
      close(pairs[i].client);
      close(pairs[i].upstream);
      pairs.erase(pairs.begin() + static_cast<long>(i));
    }
    // Accepted last, because fds and closed were sized for the pairs known before the poll.
    if (fds[0].revents & POLLIN) {
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int upstream = connect_to(engine_);
      if (upstream < 0) {
        close(client);
        continue;
      }
      ++connections_;
      pairs.push_back({client, upstream, std::string()});
    }
  }
  for (const Pair& pair : pairs) {
    close(pair.client);
    close(pair.upstream);
  }
}

}  // namespace vaztest
