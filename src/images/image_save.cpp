/*
 * Streams one or more images from the engine as a single archive, either into a descriptor the
 * caller owns or into a named file. The descriptor overload writes each piece as it arrives and
 * then works out why the stream ended. The path overload writes to a partial file beside the
 * target through the descriptor overload, flushes and closes it, and renames it last, so a failed
 * save leaves an existing target untouched.
 */
#include "vazivedereziv/image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "common/log.h"
#include "images/image_reference.h"
#include "transport/exchange.h"
#include "transport/stream.h"

namespace detail = vazivedereziv::detail;

namespace {

const char kNoImages[] = "no image to save";
const char kCallbackStopped[] = "save stopped by the progress callback";
const char kHalted[] = "save stopped by its stop handle";

// Writes all of data to a file, continuing short writes.
bool write_file(int fd, const char* data, std::size_t size, int& error_number) {
  while (size > 0) {
    const ssize_t wrote = write(fd, data, size);
    // A signal before any byte was written is no failure; the same bytes are tried again.
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // A write that returns zero sets no errno, so "no space" stands in for it; otherwise the
      // loop would make no progress or report error 0.
      error_number = wrote < 0 ? errno : ENOSPC;
      return false;
    }
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

// The request path: the engine takes every image as one more "names"
// parameter, which the request's query (one value a key) cannot hold.
std::string save_path(const std::vector<std::string>& images) {
  // For the images "a" and "b" the result is "/images/get?names=a&names=b".
  std::string path = "/images/get";
  char separator = '?';
  for (const std::string& image : images) {
    path += separator;
    separator = '&';
    path += "names=" + HTTPRequest::url_encode(image);
  }
  return path;
}

// A name beside path for the archive being written: the same folder, so
// that the rename is atomic.
std::string partial_name(const std::string& path) {
  // The process id separates processes and the atomic counter separates threads and successive
  // saves within one process.
  static std::atomic<unsigned> counter(0);
  return path + ".partial-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

bool Image::save_archive(const std::vector<std::string>& images, int fd, const Progress& callback,
                         boost::optional<DockerError&> error, boost::optional<const StopHandle&> stop) {
  if (images.empty()) {
    detail::fail(error, detail::kLibraryFailure, kNoImages);
    return false;
  }
  HTTPRequest request;
  request.method = HTTPRequest::GET;
  request.path = save_path(images);

  uint64_t written = 0;
  int write_error = 0;
  bool stopped_by_callback = false;
  // The archive passes through piece by piece: nothing is kept.
  const detail::BodyPieces pieces = [&](const char* data, std::size_t size) {
    // Returning false ends the stream. The reason is kept in write_error or stopped_by_callback,
    // because the return value alone cannot tell them apart.
    if (!write_file(fd, data, size, write_error)) return false;
    written += size;
    // The callback gets the running total after the piece is written, not the size of the piece.
    if (callback && !callback(written)) {
      stopped_by_callback = true;
      return false;
    }
    return true;
  };
  DockerError failure;
  detail::StreamOptions options;
  options.stop = stop.get_ptr();
  const detail::StreamEnd end = detail::run_stream(request, {200}, pieces, failure, options);
  // The local reasons are examined before the general failure below, so that a full disk or a
  // callback's refusal is reported as such and not as a broken stream.
  if (end == detail::StreamEnd::kHalted) {
    detail::fail(error, detail::kLibraryFailure, kHalted);
    return false;
  }
  if (write_error != 0) {
    const std::string text = std::string("the archive could not be written: ") + std::strerror(write_error);
    VAZ_LOG("%s", text.c_str());
    detail::fail(error, detail::kLibraryFailure, text);
    return false;
  }
  if (stopped_by_callback) {
    detail::fail(error, detail::kLibraryFailure, kCallbackStopped);
    return false;
  }
  if (end != detail::StreamEnd::kEnded) {
    detail::fail(error, failure.code, failure.message);
    return false;
  }
  return true;
}

bool Image::save_archive(const std::vector<std::string>& images, const std::string& path,
                         const Progress& callback, boost::optional<DockerError&> error,
                         boost::optional<const StopHandle&> stop) {
  std::string partial;
  int fd = -1;
  // Another process may have picked the same name: take the next.
  for (int attempt = 0; attempt < 100 && fd == -1; ++attempt) {
    partial = partial_name(path);
    fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Only a name already taken is worth another attempt; a missing folder or a lack of permission
    // would fail the same way each time.
    if (fd == -1 && errno != EEXIST) break;
  }
  if (fd == -1) {
    const std::string text = "cannot create " + partial + ": " + std::strerror(errno);
    VAZ_LOG("%s", text.c_str());
    detail::fail(error, detail::kLibraryFailure, text);
    return false;
  }
  bool saved = save_archive(images, fd, callback, error, stop);
  // Flushed before the rename, so that the final name does not come to stand for data that has not
  // reached the disk.
  if (saved && fsync(fd) != 0) {
    const std::string text = "cannot write " + partial + ": " + std::strerror(errno);
    detail::fail(error, detail::kLibraryFailure, text);
    saved = false;
  }
  // The close comes first in the condition, so it runs whether or not the save succeeded; its
  // error is reported only if no earlier one was.
  if (close(fd) != 0 && saved) {
    detail::fail(error, detail::kLibraryFailure, "cannot write " + partial + ": " + std::strerror(errno));
    saved = false;
  }
  // Only a whole archive takes the name.
  if (saved && rename(partial.c_str(), path.c_str()) != 0) {
    const std::string text = "cannot rename " + partial + " to " + path + ": " + std::strerror(errno);
    VAZ_LOG("%s", text.c_str());
    detail::fail(error, detail::kLibraryFailure, text);
    saved = false;
  }
  // Covers a failed rename too, since the partial file then still exists under its own name.
  if (!saved) unlink(partial.c_str());
  return saved;
}
