/*
 * Copies bytes between loopback clients and a local server, slowing only the direction towards the
 * client. One thread, in run(), accepts, polls and copies for all connections, and each connection
 * has a byte budget that grows with elapsed time. Control from outside is by two atomic flags,
 * which that thread reads once a round, so pairs_ needs no lock.
 */
#include "support/throttled_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

namespace vaztest {

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool send_all(int fd, const char* data, size_t length) {
  while (length > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return, where SIGPIPE would end
    // the test process. A send may take only part of the data, hence the loop.
    const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    length -= static_cast<size_t>(sent);
  }
  return true;
}

// Moves at most `most` bytes from one socket to the other; the count moved,
// or -1 when either side is closed or failed.
ssize_t pass(int from, int to, char* buffer, size_t most) {
  // A count of 0 is the peer's orderly end, treated like an error: one side finishing ends the
  // whole pair.
  const ssize_t count = recv(from, buffer, most, 0);
  if (count <= 0) return -1;
  return send_all(to, buffer, static_cast<size_t>(count)) ? count : -1;
}

}  // namespace

ThrottledRelay::ThrottledRelay(int upstream_port, std::size_t bytes_per_second)
    : upstream_port_(upstream_port), rate_(static_cast<double>(bytes_per_second)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "relay: cannot listen: " << std::strerror(errno);
    return;
  }
  port_ = ntohs(address.sin_port);
  // Started last, once port_ is set and pairs_, declared after thread_, is constructed.
  thread_ = std::thread([this] { run(); });
}

ThrottledRelay::~ThrottledRelay() {
  stopping_ = true;
  // Joined before close_all() because the thread uses pairs_ unlocked; not joinable when the
  // constructor could not listen.
  if (thread_.joinable()) thread_.join();
  close_all();
  if (listener_ >= 0) close(listener_);
}

void ThrottledRelay::close_all() {
  for (const Pair& pair : pairs_) {
    close(pair.client);
    close(pair.upstream);
  }
  pairs_.clear();
}

void ThrottledRelay::accept_one() {
  const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  if (stopped_) {
    close(client);
    return;
  }
  const int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A small receive buffer keeps the server's bytes with the server, so
  // that the rate holds from the first byte and a stop cuts them off.
  const int small = 16384;
  if (upstream >= 0) setsockopt(upstream, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const sockaddr_in address = loopback(upstream_port_);
  if (upstream < 0 ||
      connect(upstream, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // The server is down: the client sees its connection closed.
    if (upstream >= 0) close(upstream);
    close(client);
    return;
  }
  pairs_.push_back({client, upstream, 0});
}

void ThrottledRelay::run() {
  std::vector<char> buffer(65536);
  auto last = std::chrono::steady_clock::now();
  while (!stopping_) {
    // The relay's own thread does the closing, so no descriptor vanishes while it is being polled.
    if (stop_serving_ && !stopped_) {
      close_all();
      stopped_ = true;
    }
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(now - last).count();
    last = now;
    std::vector<pollfd> fds;
    fds.push_back({listener_, POLLIN, 0});
    for (Pair& pair : pairs_) {
      // At most a twentieth of a second's worth at once, so the rate holds
      // over short spans too.
      pair.budget = std::min(pair.budget + elapsed * rate_, rate_ / 20.0);
      fds.push_back({pair.client, POLLIN, 0});
      fds.push_back({pair.upstream, static_cast<short>(pair.budget >= 1 ? POLLIN : 0), 0});
    }
    // The 10 ms limit lets budgets refill and flags be noticed without traffic. At 1,000,000 bytes
    // a second, 10 ms adds 10,000 bytes, and the cap is 50,000.
    if (poll(fds.data(), fds.size(), 10) < 0 && errno != EINTR) return;
    std::vector<Pair> kept;
    for (size_t i = 0; i < pairs_.size(); ++i) {
      Pair pair = pairs_[i];
      bool open = true;
      // Slot 0 is the listener, so pair 1 has slots 3 (client) and 4 (upstream).
      if (fds[1 + 2 * i].revents != 0) {
        open = pass(pair.client, pair.upstream, buffer.data(), buffer.size()) >= 0;
      }
      const size_t allowed = std::min(buffer.size(), static_cast<size_t>(pair.budget));
      // A budget of 0.6 truncates to 0; reading 0 bytes would look like a closed connection and
      // drop the pair.
      if (open && fds[2 + 2 * i].revents != 0 && allowed > 0) {
        const ssize_t count = pass(pair.upstream, pair.client, buffer.data(), allowed);
        open = count >= 0;
        if (count > 0) pair.budget -= static_cast<double>(count);
      }
      if (open) {
        kept.push_back(pair);
      } else {
        close(pair.client);
        close(pair.upstream);
      }
    }
    pairs_.swap(kept);
    // Accepted last, since a pair added earlier would have no slots in fds.
    if (fds[0].revents & POLLIN) accept_one();
  }
}

}  // namespace vaztest
