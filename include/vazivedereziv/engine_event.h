#ifndef VAZIVEDEREZIV_ENGINE_EVENT_H_
#define VAZIVEDEREZIV_ENGINE_EVENT_H_

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/none.hpp>
#include <boost/optional.hpp>
#include <json/value.h>

#include "vazivedereziv/docker_error.h"
#include "vazivedereziv/export.h"
#include "vazivedereziv/stop_handle.h"

// One event of the Docker Engine (a container created, started, died...),
// and the operation that watches the engine's event stream.
class VAZ_EXPORT EngineEvent {
 public:
  // "container", "image", "network", "volume", "daemon"...
  std::string type;
  // "create", "start", "die", "destroy"... (some carry more: "exec_start: sh")
  std::string action;
  // The id of the object the event is about.
  std::string id;
  // The object's attributes; a container's "name" (without "/") and
  // "image", its labels, and for "die" its "exitCode".
  std::map<std::string, std::string> attributes;
  // When it happened, at microsecond resolution; not-a-date-time when the
  // event gives no time, or one that does not convert (outside the years
  // 1400 to 9999).
  boost::posix_time::ptime time;

  // Called with each event in the engine's order; returning false stops.
  typedef std::function<bool(const EngineEvent& event)> Callback;
  // The engine's filters: key ("type", "container", "event", "label",
  // "image", ...) to the values any of which may match. Docker takes a
  // "container" or "image" value that begins a name or id as matching;
  // Podman matches whole names only. "die" finds a container's end on both.
  typedef std::map<std::string, std::vector<std::string>> Filters;

  // Reads one event of the engine's stream; members that are missing or of
  // another kind stay empty. Never throws.
  static EngineEvent from_json(const Json::Value& document);
  // The members "time" (engine time text), "type", "action", "id" and
  // "attributes" (an object of strings).
  Json::Value to_json() const;

  // Hands the engine's events that pass filters to callback, from since
  // (not-a-date-time: from now) until until (not-a-date-time: without an
  // end; on Podman a window whose end has passed gives no event, as a
  // success), on a connection of its own; callback may call any other
  // operation of the library. True when the stream ended at until,
  // callback returned false, or stop was tripped. An engine that stops or
  // restarts ends it with code 0 and "the Docker Engine closed the stream
  // before its end"; an exception of callback stops it with 599; a last
  // line without its line break counts only when it is an event. Once the
  // engine's reply has begun there is no time limit (events may be hours
  // apart): only until, the callback or stop end the stream earlier.
  static bool watch(const Filters& filters, const boost::posix_time::ptime& since,
                    const boost::posix_time::ptime& until, const Callback& callback,
                    boost::optional<DockerError&> error = boost::none,
                    boost::optional<const StopHandle&> stop = boost::none);
};

#endif  // VAZIVEDEREZIV_ENGINE_EVENT_H_
