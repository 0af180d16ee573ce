#ifndef VAZIVEDEREZIV_TESTS_SUPPORT_FAKE_ENGINE_H_
#define VAZIVEDEREZIV_TESTS_SUPPORT_FAKE_ENGINE_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// VAZTEST_FAKE_SOCKET: where this test process's fake engine listens.
#include "support/test_settings.h"

namespace vaztest {

// One scripted reply of the fake engine: the bytes to play back, and how.
class Reply {
 public:
  // Exactly these bytes.
  static Reply raw(const std::string& bytes);
  // "HTTP/1.1 <status> <reason>", Content-Type (when body is not empty),
  // Content-Length, blank line, body.
  static Reply with_status(int status, const std::string& body = std::string(),
                           const std::string& content_type = "application/json");
  // A chunked reply: one chunk per element, then the zero chunk.
  static Reply chunked(int status, const std::vector<std::string>& chunks,
                       const std::string& content_type = "application/json");

  // Plays the bytes back in pieces of at most this many bytes, each its own
  // write (so that the library reads them separately when paused between).
  Reply& in_pieces(std::size_t bytes);
  // Pauses this long before every piece after the first.
  Reply& pause_between(int milliseconds);
  // Pauses this long before the first byte.
  Reply& delay(int milliseconds);
  // Sends only the first bytes of the reply, then closes the connection.
  Reply& close_after(std::size_t bytes);
  // Closes the connection after the whole reply.
  Reply& then_close();
  // Sends the first bytes of the reply and then stays silent with the
  // connection open until the fake engine is destroyed.
  Reply& silence_after(std::size_t bytes);
  // After the reply, keeps sending filler bytes (the given text repeated)
  // until the peer stops reading or the engine is destroyed: a reply that
  // never ends.
  Reply& then_endless(const std::string& filler);

  const std::string& bytes() const { return bytes_; }

 private:
  friend class FakeEngine;
  std::string bytes_;
  std::size_t piece_ = 0;  // 0: all at once
  int pause_ms_ = 0;
  int delay_ms_ = 0;
  std::size_t limit_ = std::string::npos;  // bytes sent at most
  bool close_ = false;
  bool silence_ = false;
  std::string endless_;
};

// The API version the library puts before every path against an engine of
// its version or later, as the requests a test expects spell it:
// "GET /v1.41/containers/json HTTP/1.1".
constexpr char kApiPrefix[] = "/v1.41";

// A Unix-socket server that plays the Docker Engine from a script: it reads
// each request whole (by its length line or chunked framing), records its
// exact bytes, and answers with the next scripted reply. A request with no
// reply left in the script gets a 500 whose body says so. Runs on a thread
// of its own; one connection at a time, in accept order.
//
// The library asks a new connection's API version first ("GET /version",
// the one unversioned path). The engine answers that by itself (with
// api_version(), 1.41 unless set), outside the script: it is neither in
// requests() nor counted by wait_for_replies(), only by version_requests().
// After script_version_requests() such requests are scripted like any
// other.
class FakeEngine {
 public:
  // Binds and listens on socket_path (removing a stale file first).
  explicit FakeEngine(const std::string& socket_path);
  // Stops the thread, closes every connection and removes the socket file.
  ~FakeEngine();
  FakeEngine(const FakeEngine&) = delete;
  FakeEngine& operator=(const FakeEngine&) = delete;

  // Appends a reply to the script; replies are used in order.
  void expect(const Reply& reply);
  // The exact bytes of every request received so far, in order.
  std::vector<std::string> requests() const;
  // The number of connections accepted so far.
  int connections() const;
  // Waits until at least count requests arrived; false after timeout_ms.
  bool wait_for_requests(std::size_t count, int timeout_ms) const;
  // Waits until at least count replies were played to their end (every byte
  // written, and the connection closed when the reply closes it, or held
  // silent); false after timeout_ms.
  bool wait_for_replies(std::size_t count, int timeout_ms) const;
  // Waits until at least count connections were accepted; false after
  // timeout_ms.
  bool wait_for_connections(int count, int timeout_ms) const;
  // Closes the current connection from the engine's side at once.
  void close_connection();

  // The "ApiVersion" the engine's own answer to GET /version gives.
  void set_api_version(const std::string& version);
  // From now on GET /version is recorded and answered from the script.
  void script_version_requests();
  // The number of GET /version requests the engine answered by itself.
  int version_requests() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vaztest

#endif  // VAZIVEDEREZIV_TESTS_SUPPORT_FAKE_ENGINE_H_
