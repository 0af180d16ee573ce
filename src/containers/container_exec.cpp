#include <chrono>
#include <thread>

#include "common/json_text.h"
#include "containers/exec_steps.h"
#include "vazivedereziv/container.h"
#include "transport/demultiplex.h"
#include "transport/stream.h"
#include "vazivedereziv/exec.h"

namespace vazivedereziv {
namespace detail {

namespace {

const char kNoCommand[] = "no command to run";
const char kStillRunning[] = "the command is still running";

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

// The command's framed output, and its input when it has one: without
// input the start request's reply body is the output, read like a log;
// with input the engine takes the connection over, and input goes in
// while the output comes back on the same socket.
StreamEnd run_streams(const std::string& id, int input, Demultiplexer& frames, const StopHandle* stop,
                      ErrorRecord error) {
  const BodyPieces pieces = [&frames](const char* data, std::size_t size) {
    return frames.feed(data, size);
  };
  StreamOptions options;
  // A command may stay quiet for as long as it runs.
  options.silence = Silence::kQuietAfterHead;
  options.stop = stop;
  if (input >= 0) {
    options.upgrade = Upgrade::kDuplex;
    options.input = input;
  }
  return run_stream(exec_start_request(id, false), {200}, pieces, error, options);
}

}  // namespace

}  // namespace detail
}  // namespace vazivedereziv

namespace detail = vazivedereziv::detail;

boost::optional<int64_t> Exec::run(const std::string& name, const ExecOptions& options,
                                   const LogCallback& callback, boost::optional<DockerError&> error,
                                   boost::optional<const StopHandle&> stop) {
  const bool input = options.input >= 0;
  const std::string id = detail::create_exec(name, options, false, input, error);
  if (id.empty()) return boost::none;

  // An exception of the callback stops the stream with 599 (see
  // run_stream).
  detail::Demultiplexer frames([&callback](StdStream stream, const char* data, std::size_t size) {
    return callback(stream, std::string(data, size));
  });
  const detail::StreamEnd end =
      detail::run_streams(id, input ? options.input : -1, frames, stop.get_ptr(), error);
  // Stopped by the caller: the command may run on.
  if (end == detail::StreamEnd::kFailed || end == detail::StreamEnd::kHalted) return boost::none;
  // Stopped by the callback (the same), or by what the frames held.
  if (frames.finish("exec", error) != detail::FramesEnd::kWhole) return boost::none;
  return detail::exec_exit_code(id, error);
}
