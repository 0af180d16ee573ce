#include "vazivedereziv/engine_event.h"

#include <algorithm>
#include <string_view>

#include "common/json_node.h"
#include "common/json_text.h"
#include "common/line_splitter.h"
#include "events/event_reader.h"
#include "transport/exchange.h"
#include "transport/stream.h"
#include "transport/unix_time.h"
#include "vazivedereziv/timestamps.h"

namespace detail = vazivedereziv::detail;

namespace {

const char kNotEvents[] = "the event stream is not one JSON object per line";

void assign(std::string& field, std::string_view text) { field.assign(text.data(), text.size()); }

// One reading for the fast parser's document and the JSON library's value
// (json_node.h). Every member met is assigned, whatever its kind, so that of
// a key given twice the last one counts, as for the JSON library.
template <class Node>
void read_event(const Node& document, EngineEvent& event) {
  std::string_view own_id;
  bool has_nanoseconds = false, has_seconds = false;
  int64_t nanoseconds = 0, seconds = 0;
  document.members([&](std::string_view key, const Node& value) {
    if (detail::is(key, "Type")) {
      assign(event.type, value.text());
    } else if (detail::is(key, "Action")) {
      assign(event.action, value.text());
    } else if (detail::is(key, "Actor")) {
      assign(event.id, value.member("ID").text());
      event.attributes.clear();
      value.member("Attributes").members([&event](std::string_view name, const Node& attribute) {
        if (attribute.is_string()) {
          assign(event.attributes[std::string(name)], attribute.text());
        } else {
          event.attributes.erase(std::string(name));
        }
      });
    } else if (detail::is(key, "id")) {
      own_id = value.text();
    } else if (detail::is(key, "timeNano")) {
      has_nanoseconds = value.is_int64();
      nanoseconds = value.int64();
    } else if (detail::is(key, "time")) {
      has_seconds = value.is_int64();
      seconds = value.int64();
    }
  });
  // Older engines name the object only by "id".
  if (event.id.empty()) assign(event.id, own_id);
  if (has_nanoseconds) {
    event.time = detail::time_from_unix_nanoseconds(nanoseconds);
  } else if (has_seconds) {
    event.time = detail::time_from_unix_seconds(seconds);
  }
}

// The engine's filters as its "filters" parameter takes them. Podman
// reports a container's end as "die" but matches its event filter against
// its own name for it, "died": a filter for "die" also asks for "died",
// which names no event on Docker.
std::string filters_query(const EngineEvent::Filters& filters) {
  Json::Value document(Json::objectValue);
  for (const auto& filter : filters) {
    Json::Value& values = document[filter.first] = Json::Value(Json::arrayValue);
    for (const std::string& value : filter.second) values.append(value);
    const std::vector<std::string>& given = filter.second;
    if (filter.first == "event" && std::find(given.begin(), given.end(), "die") != given.end() &&
        std::find(given.begin(), given.end(), "died") == given.end()) {
      values.append("died");
    }
  }
  return detail::compact_json(document);
}

// Splits the body into lines and hands each event to the callback.
class EventLines {
 public:
  // A longer line is not an event stream.
  explicit EventLines(const EngineEvent::Callback& callback)
      : callback_(callback), lines_(detail::kMaxStreamLineBytes) {}

  bool take(const char* data, std::size_t size) {
    const detail::LineSplitter::Taken taken =
        lines_.take(data, size, [this](const std::string& line) { return handle(line); });
    if (taken == detail::LineSplitter::kTooLong) garbage_ = true;
    return taken == detail::LineSplitter::kGoOn;
  }

  // Handles a last line that the end of the stream left without its line
  // break: the event is lost otherwise, and what is not one is garbage.
  void finish() {
    if (garbage_ || lines_.rest().empty()) return;
    const std::string last = lines_.rest();
    lines_.clear();
    handle(last);
  }

  bool garbage() const { return garbage_; }

 private:
  bool handle(const std::string& line) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return true;
    // Read straight from the parser's document; the callback runs after it,
    // free to start other operations.
    EngineEvent event;
    if (!detail::read_event_line(line, event)) {
      garbage_ = true;
      return false;
    }
    return callback_(event);
  }

  const EngineEvent::Callback& callback_;
  detail::LineSplitter lines_;
  bool garbage_ = false;
};

}  // namespace

bool detail::read_event_line(const std::string& line, EngineEvent& event) {
  event = EngineEvent();
  return read_engine_json(line, [&event](const auto& document) {
    if (!document.is_object()) return false;
    read_event(document, event);
    return true;
  });
}

EngineEvent EngineEvent::from_json(const Json::Value& document) {
  EngineEvent event;
  read_event(detail::ValueNode(document), event);
  return event;
}

Json::Value EngineEvent::to_json() const {
  Json::Value json(Json::objectValue);
  json["time"] = time_to_go(time);
  json["type"] = type;
  json["action"] = action;
  json["id"] = id;
  Json::Value& members = json["attributes"] = Json::Value(Json::objectValue);
  for (const auto& attribute : attributes) members[attribute.first] = attribute.second;
  return json;
}

bool EngineEvent::watch(const Filters& filters, const boost::posix_time::ptime& since,
                        const boost::posix_time::ptime& until, const Callback& callback,
                        boost::optional<DockerError&> error, boost::optional<const StopHandle&> stop) {
  HTTPRequest request;
  request.method = HTTPRequest::GET;
  request.path = "/events";
  const std::string from = detail::unix_time_query(since);
  if (!from.empty()) request.query["since"] = from;
  const std::string to = detail::unix_time_query(until);
  if (!to.empty()) request.query["until"] = to;
  if (!filters.empty()) request.query["filters"] = filters_query(filters);

  EventLines lines(callback);
  const detail::BodyPieces pieces = [&lines](const char* data, std::size_t size) {
    return lines.take(data, size);
  };
  detail::StreamOptions stream;
  // Events may be hours apart.
  stream.silence = detail::Silence::kQuietAfterHead;
  stream.stop = stop.get_ptr();
  const detail::StreamEnd end = detail::run_stream(request, {200}, pieces, error, stream);
  if (end == detail::StreamEnd::kFailed) return false;
  if (end == detail::StreamEnd::kEnded) {
    try {
      lines.finish();
    } catch (...) {
      detail::fail(error, detail::kLibraryFailure, detail::kStreamCallbackThrew);
      return false;
    }
  }
  if (lines.garbage()) {
    detail::fail(error, detail::kLibraryFailure, kNotEvents);
    return false;
  }
  return true;
}
