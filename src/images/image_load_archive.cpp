/*
 * Sends an image archive from a file descriptor to the engine and returns the lines in which the
 * engine reports loaded images. The overload taking a path only opens the file, delegates to the
 * descriptor overload and closes the file again. While the reply streams, a handler picks the
 * report lines out of the events and collects them. Success needs both a stream that ran to its
 * end and at least one such line.
 */
#include "vazivedereziv/image.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "common/json_text.h"
#include "common/log.h"
#include "images/pull_stream.h"
#include "transport/exchange.h"
#include "transport/stream.h"

namespace detail = vazivedereziv::detail;

namespace {

const char kReplyCut[] = "connection to the engine lost during the load";
const char kLoadedPrefix[] = "Loaded image";
const char kHalted[] = "load stopped by its stop handle";

// The lines of the engine's "stream" texts that report a loaded image,
// without their line ends. Docker writes one line per image; Podman one
// for all ("Loaded image: a:1, b:2" or "Loaded image(s): ...").
void take_loaded_lines(const std::string& text, std::vector<std::string>& lines) {
  std::string::size_type start = 0;
  while (start < text.size()) {
    // One text may hold several lines, and the last may lack its line end: "Loaded image:
    // a:1\nLoaded image: b:2" gives two entries, the second ending at text.size().
    std::string::size_type end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The sizeof counts the terminating zero, hence the minus one. A line shorter than the prefix
    // compares unequal and is skipped.
    if (line.compare(0, sizeof kLoadedPrefix - 1, kLoadedPrefix) == 0) lines.push_back(line);
    start = end + 1;
  }
}

}  // namespace

boost::optional<std::vector<std::string>> Image::load_archive(int fd, const Progress& callback,
                                                              boost::optional<DockerError&> error,
                                                              boost::optional<const StopHandle&> stop) {
  HTTPRequest request;
  request.method = HTTPRequest::POST;
  request.path = "/images/load";
  // Progress events as JSON lines rather than only the final report.
  request.query["quiet"] = "0";
  request.headers["Content-Type"] = "application/x-tar";

  std::vector<std::string> loaded;
  // The handler holds a reference to loaded, so loaded is declared before the stream and outlives
  // it.
  detail::PullStream stream(callback, detail::kLoadWords, [&loaded](const Json::Value& event) {
    take_loaded_lines(detail::string_member(event, "stream"), loaded);
  });
  detail::StreamOptions options;
  options.body = fd;
  options.stop = stop.get_ptr();
  // Lines collected before a failure are dropped with the local vector; the caller gets none, not
  // a partial list.
  if (!detail::run_progress_stream(request, stream, options, kHalted, error, kReplyCut)) return boost::none;
  if (loaded.empty()) {
    // A load that tells of no image loaded none.
    detail::fail(error, detail::kLibraryFailure, "the engine loaded no image from the archive");
    return boost::none;
  }
  return loaded;
}

boost::optional<std::vector<std::string>> Image::load_archive(const std::string& path,
                                                              const Progress& callback,
                                                              boost::optional<DockerError&> error,
                                                              boost::optional<const StopHandle&> stop) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd == -1) {
    // The text is built before logging, since later calls may change errno.
    const std::string text = "cannot open " + path + ": " + std::strerror(errno);
    VAZ_LOG("%s", text.c_str());
    detail::fail(error, detail::kLibraryFailure, text);
    return boost::none;
  }
  // The result is held in a local so that the descriptor opened here is closed on success and
  // failure alike.
  const boost::optional<std::vector<std::string>> loaded = load_archive(fd, callback, error, stop);
  close(fd);
  return loaded;
}
