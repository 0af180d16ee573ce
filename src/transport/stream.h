#ifndef VAZIVEDEREZIV_SRC_TRANSPORT_STREAM_H_
#define VAZIVEDEREZIV_SRC_TRANSPORT_STREAM_H_

#include <cstddef>
#include <functional>
#include <string>

#include "transport/exchange.h"
#include "vazivedereziv/http_request.h"
#include "vazivedereziv/stop_handle.h"

// Long-lived requests (logs, events, waiting, exec, pulls, terminals) each
// run on a connection of their own, opened for the request and closed when
// it ends, through the one runner below. They never touch the calling
// thread's connection for exchanges, so a caller's callback may run any
// other engine operation while its stream is open.
//
// A stream's connection belongs to the process that opened it: a child
// forked while the stream runs (inside a callback) never reads or writes
// it. The child's run of the stream fails at its next step (code 599,
// kStreamForked) and closes only its copy of the socket; the parent's run
// goes on and reads the whole stream.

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
// Code 599: the run is in a child forked while the stream ran.
extern const char kStreamForked[];
// Code 599: input given to the stream (exec -i) did not all reach the
// engine before the stream ended.
extern const char kStreamInputLost[];
// Code 599: the input descriptor could not be read.
extern const char kStreamInputFailed[];
// Code 599: the request body's descriptor could not be read ("the request
// body could not be read: REASON").
extern const char kBodyUnreadable[];

// Opens a connected socket for a stream; -1, or a socket with failure set,
// when it cannot (as open_engine_socket).
typedef int (*SocketOpener)(std::string& failure);

// Makes opener open the sockets of the streams that start from now on, and
// returns the one before. The default is open_engine_socket; the fuzz
// programs hand streams the socket of their scripted engine instead.
SocketOpener set_stream_socket_opener(SocketOpener opener);

// Called with each piece of an accepted reply's body, in order, as it
// arrives (after "101 UPGRADED": with each piece of the raw stream);
// returning false stops the stream.
typedef std::function<bool(const char* data, std::size_t size)> BodyPieces;

// How a stream treats a silent engine. kLimited: every read waits at most
// the receive limit. kQuietAfterHead: the limit holds until the reply's
// head has arrived; after it the engine may stay silent as long as it
// likes (a followed log or the event stream are quiet for hours), since an
// engine that stops or restarts closes the socket, which ends the stream.
enum class Silence { kLimited, kQuietAfterHead };

// How the engine is asked to answer.
enum class Upgrade {
  kNone,      // an ordinary reply
  kDuplex,    // "101 UPGRADED", then raw bytes both ways until the close:
              // the output to pieces, input (if any) to the engine
  kHandOver,  // "101 UPGRADED", then the connection goes to the caller
};

// What a stream needs besides its request.
struct StreamOptions {
  Silence silence = Silence::kLimited;
  // With cut (a pull), failures of code 0 read as those of any exchange
  // (see Connection::failure) until the head of an accepted reply has
  // arrived, and as cut after it.
  const char* cut = nullptr;
  // Ends the stream when tripped (StreamEnd::kHalted); may be null.
  const StopHandle* stop = nullptr;
  Upgrade upgrade = Upgrade::kNone;
  // kDuplex: a descriptor whose bytes are sent to the engine as they can
  // be read, until its end, while the output is read; then the write side
  // of the connection is shut (the command reads end of file). -1: none.
  // The stream fails (kStreamInputLost) when it ends before all of the
  // input was sent. The descriptor stays the caller's.
  int input = -1;
  // A request body read from this descriptor to its end and sent in
  // chunked transfer coding (the runner sets the request's chunked), at
  // most 64 KiB in memory: memory does not grow with the body. The engine
  // may answer while it reads (a load reports progress as it goes, and
  // stops reading while its reply is not taken), so the body is sent
  // whenever the socket takes bytes and the reply read whenever bytes
  // arrive, in one poll. A reply that ends before the body does ends the
  // stream all the same. The descriptor stays the caller's; it is read
  // with blocking reads. -1: none.
  int body = -1;
  // kHandOver: where the connected socket goes after "101 UPGRADED", with
  // the reply's head read and not one byte after it. The caller closes it.
  int* taken = nullptr;
};

// How a stream ended.
enum class StreamEnd {
  kEnded,     // the engine ended an accepted reply (or the raw stream)
  kStopped,   // pieces returned false
  kHalted,    // the stop handle was tripped, or its deadline passed
  kHandedOver,  // kHandOver: the socket is in *taken
  kFailed,    // the record was filled (see the texts above; a refused
              // status as accept_status fills it)
};

// Renders request, sends it on a connection of its own and feeds the body
// of a reply whose status is one of accepted to pieces. A reply with
// another status is kept whole (up to the reply size limit) and fills the
// record with its status and body. The reply's head is read as any
// exchange's: at most http_parser's 80 KB. Never throws; an exception of
// pieces stops the stream with code 599. With an upgrade, "Connection:
// Upgrade" and "Upgrade: tcp" are added to the request (as exec start and
// attach expect) and 101 counts as accepted.
StreamEnd run_stream(const HTTPRequest& request, Accepted accepted, const BodyPieces& pieces,
                     ErrorRecord error, const StreamOptions& options);

// The same with only silence and cut given.
StreamEnd run_stream(const HTTPRequest& request, Accepted accepted, Silence silence,
                     const BodyPieces& pieces, ErrorRecord error, const char* cut = nullptr);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_TRANSPORT_STREAM_H_
