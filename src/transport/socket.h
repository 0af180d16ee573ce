#ifndef VAZIVEDEREZIV_SRC_TRANSPORT_SOCKET_H_
#define VAZIVEDEREZIV_SRC_TRANSPORT_SOCKET_H_

#include <chrono>
#include <cstddef>
#include <string>

class StopHandle;

// The socket steps that the process-wide connection and the connections of
// streams share, and the texts by which both say why no reply came.

namespace vazivedereziv {
namespace detail {

typedef std::chrono::steady_clock Clock;

// Opens a socket with the receive and send time limits and connects it to
// the engine's socket of the settings. Failures are logged and described in failure
// ("cannot reach the Docker Engine at SOCKET: REASON"); -1 only when no
// socket could be created (a failed connect leaves a socket whose failure
// is set).
int open_engine_socket(std::string& failure);
// The same for socket_path, read from the settings by the caller.
int open_engine_socket(std::string& failure, const std::string& socket_path);

// Writes all of data, continuing short writes; false, with failure set,
// when the peer is gone, the send limit passed or stop was tripped
// (failure kStopped). Never raises SIGPIPE.
bool write_all(int fd, const char* data, std::size_t length, std::string& failure,
               const StopHandle* stop = nullptr);

// Writes a rendered request with write_all. An empty text (what
// HTTPRequest::render gives for a request it cannot write) is not sent:
// false, with failure "the request was not sent: it cannot be written as
// HTTP".
bool send_rendered(int fd, const std::string& text, std::string& failure, const StopHandle* stop = nullptr);

// The failure text of write_all when stop was tripped.
extern const char kStopped[];

enum class Received { data, closed, silent, failed, stopped };

// Reads up to size bytes into buffer and sets count, waiting for them
// until the deadline (interrupted waits go on). closed: the engine closed
// the connection, or reset it when reset_closes; failed leaves errno set;
// stopped: stop was tripped or its deadline passed (looked at before every
// read, so that a stream that pours in stops too). With peek the bytes
// stay queued (MSG_PEEK).
Received receive_some(int fd, char* buffer, std::size_t size, Clock::time_point deadline, bool reset_closes,
                      std::size_t& count, const StopHandle* stop = nullptr, bool peek = false);

enum class Wait { ready, limit, failed, stopped };

// A deadline that never passes (a followed stream may be quiet for hours).
constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

// Waits until fd is ready for events or the deadline passes. A signal that
// interrupts the wait does not restart the limit: the wait goes on with the
// time that is left. With stop, the same poll watches the handle: stopped
// once it is tripped or its deadline passes, whichever the deadline.
Wait wait_until(int fd, short events, Clock::time_point deadline, const StopHandle* stop = nullptr);

// The receive limit from now.
Clock::time_point deadline_from_now();

// "what the Docker Engine at SOCKET: REASON", the system's reason in the
// same words whatever the host's locale.
std::string engine_reason(const char* what, int error_number);
// The same for a socket that is not (or no longer) the one in the settings.
std::string engine_reason(const char* what, int error_number, const std::string& socket_path);

// "the Docker Engine did not answer within 60 s", with the receive limit
// of the settings.
std::string no_answer_text();

// The texts of an exchange whose reply did not arrive whole.
// "the Docker Engine closed the connection before its reply was complete"
extern const char kReplyClosed[];
// "the Docker Engine at SOCKET sent a reply that is not valid HTTP (REASON)"
std::string not_http_text(const char* reason);
// "the reply of the Docker Engine exceeds the reply limit of N bytes"
std::string reply_limit_text();

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_TRANSPORT_SOCKET_H_
