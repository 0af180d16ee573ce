#ifndef VAZIVEDEREZIV_SRC_TRANSPORT_STREAM_H_
#define VAZIVEDEREZIV_SRC_TRANSPORT_STREAM_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "transport/exchange.h"
#include "vazivedereziv/http_request.h"

// Long-lived requests (logs, events, waiting, exec, pulls) each run on a
// connection of their own, opened for the request and closed when it ends.
// They never touch the process-wide connection, so a caller's callback may
// run any other engine operation while its stream is open.

namespace vazivedereziv {
namespace detail {

// Texts of the error record when a stream ends early (code 0). An engine
// that cannot be reached, or falls silent past the receive limit, gets the
// same texts as in any other exchange ("cannot reach the Docker Engine at
// SOCKET: REASON", "the Docker Engine did not answer within 60 s").
extern const char kStreamClosed[];    // "the Docker Engine closed the stream before its end"
extern const char kStreamNotHttp[];   // "the Docker Engine sent a reply that is not valid HTTP"
extern const char kStreamTooLarge[];  // "the Docker Engine's error reply is too large"
// Code 599: the caller's callback threw; the stream was stopped.
extern const char kStreamCallbackThrew[];

// One socket connected to the engine's socket of the settings, owned by
// one stream. Closed when destroyed.
class StreamConnection {
 public:
  enum Received { kData, kClosed, kSilent, kFailed };

  // Connects; failures are logged and leave connected() false.
  StreamConnection();
  ~StreamConnection();
  StreamConnection(const StreamConnection&) = delete;
  StreamConnection& operator=(const StreamConnection&) = delete;

  bool connected() const { return fd_ != -1 && failure_.empty(); }
  int fd() const { return fd_; }
  // Why the connection cannot carry the stream; empty while it can.
  const std::string& failure() const { return failure_; }
  // Gives the socket to the caller, who closes it; the connection is then
  // empty.
  int release();
  // Writes all of text; false, with failure() set, when the engine is gone
  // (never SIGPIPE).
  bool send(const std::string& text);
  // Waits at most limit_ms (negative: without a limit) for bytes, then reads
  // up to size of them into buffer and sets count. Retries interrupted
  // waits.
  Received receive(char* buffer, std::size_t size, long limit_ms, std::size_t& count);

 private:
  std::string failure_;
  int fd_;
};

// Called with each piece of an accepted reply's body, in order, as it
// arrives; returning false stops the stream.
typedef std::function<bool(const char* data, std::size_t size)> BodyPieces;

// How a stream treats a silent engine. kLimited: every read waits at most
// the receive limit. kQuietAfterHead: the limit holds until the reply's
// head has arrived; after it the engine may stay silent as long as it
// likes (a followed log or the event stream are quiet for hours), since an
// engine that stops or restarts closes the socket, which ends the stream.
enum class Silence { kLimited, kQuietAfterHead };

// How a stream ended.
enum class StreamEnd {
  kEnded,    // the engine ended an accepted reply
  kStopped,  // pieces returned false
  kFailed,   // the record was filled (see the texts above; a refused
             // status as accept_status fills it)
};

// Renders request, sends it on a connection of its own and feeds the body
// of a reply whose status is one of accepted to pieces. A reply with
// another status is kept whole (up to the reply size limit) and fills the
// record with its status and body. Never throws; an exception of pieces
// stops the stream with code 599.
// With cut (a pull), failures of code 0 read as those of any exchange (see
// Connection::failure) until the head of an accepted reply has arrived,
// and as cut after it.
StreamEnd run_stream(const HTTPRequest& request, Accepted accepted, Silence silence,
                     const BodyPieces& pieces, ErrorRecord error, const char* cut = nullptr);

// Sends request on a connection of its own, asking the engine to take the
// connection over ("Connection: Upgrade", "Upgrade: tcp", as exec start
// and attach expect). On "101 UPGRADED" returns the connection with the
// reply's head read and nothing after it: from there it carries raw bytes
// both ways. A reply with another status is kept whole (up to the reply
// size limit) and fills the record with its status and body; a failed
// exchange fills it with code 0 and a text above. Then empty.
std::unique_ptr<StreamConnection> open_upgraded(HTTPRequest request, ErrorRecord error);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_TRANSPORT_STREAM_H_
