#ifndef VAZIVEDEREZIV_CONTAINER_STREAMS_H_
#define VAZIVEDEREZIV_CONTAINER_STREAMS_H_

#include <cstdint>
#include <functional>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>
#include <json/value.h>

#include "vazivedereziv/export.h"
#include "vazivedereziv/std_stream.h"

// The records of watching a container: what its logs are asked for, and
// one sample of its resource use. The operations are Container::logs,
// Container::stats and Container::wait.
//
// Logs, events and waiting each run on a connection of their own, so their
// callbacks may call any other operation of the library. When the engine
// closes such a stream before its end (an engine restart) the operation
// fails with code 0 and the text "the Docker Engine closed the stream
// before its end". Once the engine's reply has begun, a followed stream has
// no time limit; a StopHandle (stop_handle.h) ends it from outside. A child
// forked inside a callback never reads its parent's stream: in the child
// the operation fails with 599 ("stream stopped in a forked child: its
// connection stays with the process that opened it") while the parent's
// goes on. The engine's own error inside a framed log (such as "Error
// grabbing logs: ...") fails it with 500 and that text.

// Which part of a container's output Container::logs gives.
struct VAZ_EXPORT LogOptions {
  // Keep the stream open and hand out new output until the container stops
  // or the callback returns false.
  bool follow = false;
  // Only the last this many lines; negative: all of them.
  int64_t tail = -1;
  // Only output written at or after this time; not-a-date-time: all.
  boost::posix_time::ptime since;
  // Put the engine's RFC 3339 timestamp and a blank before every line.
  bool timestamps = false;
};

// Called with each piece of output and the stream it was written to, in
// the order the container wrote them. A container without a terminal gives
// one piece per write the engine recorded (usually a line); one with a
// terminal gives its raw output, all of it as StdStream::out. Returning
// false stops the stream.
typedef std::function<bool(StdStream stream, const std::string& piece)> LogCallback;

// One sample of a container's resource use. A stopped container gives
// zeros throughout.
struct VAZ_EXPORT ContainerStats {
  // Percent of one CPU (100 per fully used CPU), as the docker command
  // computes it from this sample and the previous one.
  double cpu_percent = 0;
  // Bytes in use without the inactive page cache, and the limit.
  uint64_t memory_usage = 0;
  uint64_t memory_limit = 0;
  // memory_usage of memory_limit in percent; 0 without a limit.
  double memory_percent = 0;
  // Bytes received and sent, summed over the container's interfaces.
  uint64_t network_rx = 0;
  uint64_t network_tx = 0;
  // Bytes read from and written to block devices.
  uint64_t block_read = 0;
  uint64_t block_write = 0;
  uint64_t pids = 0;
  // When the engine took the sample; not-a-date-time for a stopped
  // container.
  boost::posix_time::ptime read;

  // Reads the engine's stats document (cgroup v1 or v2 member names);
  // members that are missing or of another kind count as zero. Never throws.
  static ContainerStats from_json(const Json::Value& document);
  // The members "cpu_percent", "memory_usage", "memory_limit",
  // "memory_percent", "network_rx", "network_tx", "block_read",
  // "block_write", "pids" and "read" (engine time text).
  Json::Value to_json() const;
};

#endif  // VAZIVEDEREZIV_CONTAINER_STREAMS_H_
