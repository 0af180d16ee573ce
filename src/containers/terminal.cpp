#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/log.h"
#include "containers/exec_steps.h"
#include "transport/stream.h"
#include "vazivedereziv/exec.h"

namespace detail = vazivedereziv::detail;

namespace {

const char kHalted[] = "exec stopped by its stop handle";
constexpr int kFirstResizeTries = 8;
constexpr auto kFirstResizeStep = std::chrono::milliseconds(10);

}  // namespace

boost::shared_ptr<Terminal> Exec::terminal(const std::string& name, const ExecOptions& options,
                                           uint16_t rows, uint16_t columns,
                                           boost::optional<DockerError&> error,
                                           boost::optional<const StopHandle&> stop) {
  const std::string id = detail::create_exec(name, options, true, true, error);
  if (id.empty()) return boost::shared_ptr<Terminal>();
  int fd = -1;
  detail::StreamOptions stream;
  stream.upgrade = detail::Upgrade::kHandOver;
  stream.taken = &fd;
  stream.stop = stop.get_ptr();
  // Nothing but "101 UPGRADED" is accepted; its body is the caller's.
  const detail::StreamEnd end = detail::run_stream(
      detail::exec_start_request(id, true), {}, [](const char*, std::size_t) { return true; }, error, stream);
  if (end == detail::StreamEnd::kHalted) detail::fail(error, detail::kLibraryFailure, kHalted);
  if (end != detail::StreamEnd::kHandedOver) return boost::shared_ptr<Terminal>();
  // The caller may read the descriptor without polling first and wait for
  // as long as the session is quiet: the receive limit of the engine's
  // other connections does not hold here.
  timeval forever = {0, 0};
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &forever, sizeof forever) != 0) {
    VAZ_LOG("Fail to setsockopt, err = [%s]", std::strerror(errno));
  }
  boost::shared_ptr<Terminal> session(new Terminal(fd, id));
  // The engine answers 101 before the command runs, and refuses to resize
  // a command that has not started yet: retry a moment. A command that
  // ended at once cannot be resized either; the session still gives its
  // output and exit code, so a failed first resize is only logged.
  if (rows != 0 && columns != 0) {
    DockerError refused;
    for (int attempt = 0; attempt < kFirstResizeTries; ++attempt) {
      if (session->resize(rows, columns, refused)) return session;
      std::this_thread::sleep_for(kFirstResizeStep * (attempt + 1));
    }
    VAZ_LOG("Fail to set the terminal's first size: %u %s", refused.code, refused.message.c_str());
  }
  return session;
}

Terminal::Terminal(int fd, const std::string& exec_id) : fd_(fd), exec_id_(exec_id) {}

Terminal::~Terminal() {
  if (fd_ != -1) close(fd_);
}

bool Terminal::resize(uint16_t rows, uint16_t columns, boost::optional<DockerError&> error) {
  HTTPRequest request;
  request.method = HTTPRequest::POST;
  request.path = "/exec/" + detail::path_segment(exec_id_) + "/resize";
  request.query["h"] = std::to_string(rows);
  request.query["w"] = std::to_string(columns);
  request.headers["Content-Type"] = "application/json";
  return detail::call(request, {200, 201}, error);
}

boost::optional<int64_t> Terminal::exit_code(boost::optional<DockerError&> error) {
  return detail::exec_exit_code(exec_id_, error);
}
