#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/config.h"
#include "common/json_text.h"
#include "common/log.h"
#include "containers/exec_steps.h"
#include "vazivedereziv/container.h"
#include "transport/demultiplex.h"
#include "transport/socket.h"
#include "transport/stream.h"
#include "vazivedereziv/exec.h"

namespace vazivedereziv {
namespace detail {

namespace {

const char kNoCommand[] = "no command to run";
const char kStillRunning[] = "the command is still running";
const char kInputFailed[] = "cannot read the command's input";

// The engine records a command's end a moment after its output closed.
constexpr auto kExitLimit = std::chrono::seconds(10);
constexpr auto kExitStep = std::chrono::milliseconds(20);

Json::Value strings(const std::vector<std::string>& values) {
  Json::Value array(Json::arrayValue);
  for (const std::string& value : values) array.append(value);
  return array;
}

}  // namespace

std::string create_exec(const std::string& container, const ExecOptions& options, bool terminal,
                        bool input, ErrorRecord error) {
  if (!Container::check_name(container, error)) return std::string();
  if (options.cmd.empty()) {
    fail(error, kLibraryFailure, kNoCommand);
    return std::string();
  }
  Json::Value body(Json::objectValue);
  body["AttachStdin"] = input;
  body["AttachStdout"] = true;
  body["AttachStderr"] = true;
  body["Tty"] = terminal;
  body["Cmd"] = strings(options.cmd);
  if (!options.env.empty()) body["Env"] = strings(options.env);
  if (!options.working_dir.empty()) body["WorkingDir"] = options.working_dir;
  if (!options.user.empty()) body["User"] = options.user;

  HTTPRequest request;
  request.method = HTTPRequest::POST;
  request.path = "/containers/" + path_segment(container) + "/exec";
  request.headers["Content-Type"] = "application/json";
  request.body = styled_json(body);
  const Json::Value reply = call_json(request, {201}, error);
  if (reply.isNull()) return std::string();
  if (!reply.isObject() || !reply["Id"].isString() || reply["Id"].asString().empty()) {
    fail(error, kLibraryFailure, styled_json(reply));
    return std::string();
  }
  return reply["Id"].asString();
}

HTTPRequest exec_start_request(const std::string& id, bool terminal) {
  Json::Value body(Json::objectValue);
  body["Detach"] = false;
  body["Tty"] = terminal;
  HTTPRequest request;
  request.method = HTTPRequest::POST;
  request.path = "/exec/" + path_segment(id) + "/start";
  request.headers["Content-Type"] = "application/json";
  request.body = styled_json(body);
  return request;
}

boost::optional<int64_t> exec_exit_code(const std::string& id, ErrorRecord error) {
  HTTPRequest request;
  request.method = HTTPRequest::GET;
  request.path = "/exec/" + path_segment(id) + "/json";
  const auto end = std::chrono::steady_clock::now() + kExitLimit;
  for (;;) {
    const Json::Value document = call_json(request, {200}, error);
    if (document.isNull()) return boost::none;
    if (!document.isObject()) {
      fail(error, kLibraryFailure, styled_json(document));
      return boost::none;
    }
    const bool running = document["Running"].isBool() && document["Running"].asBool();
    if (!running && document["ExitCode"].isInt64()) return document["ExitCode"].asInt64();
    if (std::chrono::steady_clock::now() >= end) {
      fail(error, kLibraryFailure, kStillRunning);
      return boost::none;
    }
    std::this_thread::sleep_for(kExitStep);
  }
}

namespace {

// Output without input: the start request's reply body is the framed
// output, read like a log.
bool run_output(const std::string& id, Demultiplexer& frames, ErrorRecord error) {
  const BodyPieces pieces = [&frames](const char* data, std::size_t size) {
    return frames.feed(data, size);
  };
  // A command may stay quiet for as long as it runs.
  const StreamEnd end =
      run_stream(exec_start_request(id, false), {200}, Silence::kQuietAfterHead, pieces, error);
  return end != StreamEnd::kFailed;
}

// Output with input: the engine takes the connection over; input goes in
// until its end (then the write side is shut, which the command reads as
// end of file) while the framed output comes back on the same socket.
bool run_with_input(const std::string& id, int input, Demultiplexer& frames, ErrorRecord error) {
  const std::unique_ptr<StreamConnection> connection =
      open_upgraded(exec_start_request(id, false), error);
  if (!connection) return false;
  char buffer[kReceiveBufferBytes];
  bool input_open = true;
  for (;;) {
    pollfd fds[2] = {{connection->fd(), POLLIN, 0}, {input, POLLIN, 0}};
    const int ready = poll(fds, input_open ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      VAZ_LOG("Fail to wait for the command's output: %s", std::strerror(errno));
      fail(error, 0, kStreamClosed);
      return false;
    }
    if (input_open && fds[1].revents != 0) {
      const ssize_t got = read(input, buffer, sizeof buffer);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got < 0) {
        VAZ_LOG("%s: %s", kInputFailed, std::strerror(errno));
        fail(error, kLibraryFailure, kInputFailed);
        return false;
      }
      if (got == 0 || !connection->send(std::string(buffer, static_cast<std::size_t>(got)))) {
        // The command may have ended without reading its input; its output
        // and end still come.
        shutdown(connection->fd(), SHUT_WR);
        input_open = false;
      }
    }
    if (fds[0].revents == 0) continue;
    std::size_t count = 0;
    const StreamConnection::Received received = connection->receive(buffer, sizeof buffer, 0, count);
    if (received == StreamConnection::kClosed) return true;
    if (received == StreamConnection::kSilent) continue;
    if (received == StreamConnection::kFailed) {
      fail(error, 0, kStreamClosed);
      return false;
    }
    // Read here, not through a stream's sink, which catches what the
    // callback throws: so does this.
    bool go_on = false;
    try {
      go_on = frames.feed(buffer, count);
    } catch (...) {
      VAZ_LOG("%s", kStreamCallbackThrew);
      fail(error, kLibraryFailure, kStreamCallbackThrew);
      return false;
    }
    if (!go_on) return true;
  }
}

}  // namespace

}  // namespace detail
}  // namespace vazivedereziv

namespace detail = vazivedereziv::detail;

boost::optional<int64_t> Exec::run(const std::string& name, const ExecOptions& options,
                                   const LogCallback& callback, boost::optional<DockerError&> error) {
  const bool input = options.input >= 0;
  const std::string id = detail::create_exec(name, options, false, input, error);
  if (id.empty()) return boost::none;

  // An exception of the callback stops the stream with 599 (see
  // run_stream and run_with_input).
  detail::Demultiplexer frames([&callback](StdStream stream, const char* data, std::size_t size) {
    return callback(stream, std::string(data, size));
  });
  const bool done = input ? detail::run_with_input(id, options.input, frames, error)
                          : detail::run_output(id, frames, error);
  if (!done) return boost::none;
  if (frames.finish("exec", error) != detail::FramesEnd::kWhole) return boost::none;
  return detail::exec_exit_code(id, error);
}
