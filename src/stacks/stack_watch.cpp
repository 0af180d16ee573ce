// The output of a stack's services, and the pull of its images.

#include <poll.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "transport/exchange.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/image.h"
#include "vazivedereziv/stack.h"

namespace detail = vazivedereziv::detail;

// Follows the logs of a stack's containers at once, and pulls the images its services name. The
// log method starts one thread per container, lets them share a lock and a stop handle, waits on
// the caller's stop in its own thread, and joins them all before it reads their results. When
// several streams fail, the first in container order is reported, not the first in time. The pull
// method works through the services one after another and ends at the first failure.
bool Stack::logs(const std::string& name, const LogOptions& options, const StackLogCallback& callback,
                 boost::optional<DockerError&> error, boost::optional<const StopHandle&> stop) {
  DockerError failure;
  const std::vector<StackContainer> containers = ps(name, failure);
  if (containers.empty()) {
    const bool listed = failure.code == 0 && failure.message.empty();
    detail::fail(error, listed ? detail::kLibraryFailure : failure.code,
                 listed ? "stack " + name + " has no containers" : failure.message);
    return false;
  }
  // One stream per container, each on a connection of its own; the
  // caller's callback runs for one piece at a time. A callback that ends,
  // a stream that fails, or the caller's stop ends them all.
  StopHandle all;
  std::mutex turn;
  std::vector<DockerError> failures(containers.size());
  // char rather than bool, because vector<bool> packs its elements into shared words and threads
  // writing neighbouring ones would race. Both vectors get their full size before a thread starts,
  // so no element moves while it is in use.
  std::vector<char> ended(containers.size(), 0);
  std::atomic<std::size_t> finished(0);
  std::vector<std::thread> streams;
  for (std::size_t i = 0; i < containers.size(); ++i) {
    streams.emplace_back([&, i]() {
      const std::string service = containers[i].service;
      ended[i] = Container::logs(containers[i].name, options,
                                 [&](StdStream stream, const std::string& piece) {
                                   std::lock_guard<std::mutex> hold(turn);
                                   // Checked under the lock, so a piece that was waiting its turn
                                   // when another callback ended the streams is not delivered.
                                   if (all.stopped()) return false;
                                   bool more = false;
                                   try {
                                     more = callback(service, stream, piece);
                                   } catch (...) {
                                     // An exception leaving a thread would terminate the process,
                                     // so it is turned into this container's failure, and more
                                     // stays false to stop the rest.
                                     failures[i] = DockerError{detail::kLibraryFailure,
                                                               "the log callback threw; the streams were stopped"};
                                   }
                                   if (!more) all.stop();
                                   return more;
                                 },
                                 failures[i], all);
      if (!ended[i] || failures[i].code != 0 || !failures[i].message.empty()) all.stop();
      ++finished;
    });
  }
  // The caller's stop reaches the streams through the handle they share.
  while (stop && !all.stopped() && finished < streams.size()) {
    if (stop->stopped()) {
      all.stop();
      break;
    }
    // A descriptor of -1 makes poll watch nothing and merely sleep. The 50 ms limit also lets the
    // loop notice that all streams finished or stopped by themselves.
    struct pollfd wait = {stop->fd(), POLLIN, 0};
    ::poll(&wait, stop->fd() == -1 ? 0 : 1, 50);
  }
  // The threads refer to locals of this call, so they must end before it returns; joining also
  // makes their results readable without the lock.
  for (std::thread& stream : streams) stream.join();
  for (std::size_t i = 0; i < containers.size(); ++i) {
    if (!ended[i] || failures[i].code != 0 || !failures[i].message.empty()) {
      detail::fail(error, failures[i].code,
                   "service " + containers[i].service + " (" + containers[i].name + "): " + failures[i].message);
      return false;
    }
  }
  return true;
}

bool Stack::pull(const Stack& stack, const std::function<void(uint64_t)>& progress,
                 boost::optional<DockerError&> error) {
  std::set<std::string> pulled;
  uint64_t done = 0;
  for (const StackService& service : stack.services) {
    // Services that share the same image text cause one pull.
    if (!pulled.insert(service.image).second) continue;
    // REPOSITORY[:TAG] or REPOSITORY@DIGEST; the tag is "latest" when none
    // is given.
    Image::Name name;
    const std::string::size_type at = service.image.find('@');
    const std::string::size_type slash = service.image.rfind('/');
    // A colon marks a tag only after the last slash. In "host:5000/app" it belongs to the port, so
    // the tag is "latest"; "host:5000/app:1.2" splits into "host:5000/app" and "1.2". A digest is
    // tested first, since it contains a colon itself.
    const std::string::size_type colon = service.image.rfind(':');
    if (at != std::string::npos) {
      name = Image::Name(service.image.substr(0, at), service.image.substr(at + 1));
    } else if (colon != std::string::npos && (slash == std::string::npos || colon > slash)) {
      name = Image::Name(service.image.substr(0, colon), service.image.substr(colon + 1));
    } else {
      name = Image::Name(service.image, "latest");
    }
    // Keeps the reported total running across images: if the first pull ended at 300 bytes and the
    // next reports 50, the caller sees 350.
    const uint64_t before = done;
    DockerError failure;
    const boost::shared_ptr<Image> image = Image::pull("", name, [&](uint64_t bytes) {
      done = before + bytes;
      if (progress) progress(done);
      return true;
    }, failure);
    if (!image) {
      detail::fail(error, failure.code, "service " + service.name + ": pull of " + service.image + ": " + failure.message);
      return false;
    }
  }
  return true;
}
