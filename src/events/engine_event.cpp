#include "vazivedereziv/engine_event.h"

#include "common/json_text.h"
#include "common/line_splitter.h"
#include "transport/exchange.h"
#include "transport/stream.h"
#include "transport/unix_time.h"
#include "vazivedereziv/timestamps.h"

namespace detail = vazivedereziv::detail;

namespace {

const char kNotEvents[] = "the event stream is not one JSON object per line";

// The engine's filters as its "filters" parameter takes them.
std::string filters_query(const EngineEvent::Filters& filters) {
  Json::Value document(Json::objectValue);
  for (const auto& filter : filters) {
    Json::Value& values = document[filter.first] = Json::Value(Json::arrayValue);
    for (const std::string& value : filter.second) values.append(value);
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
    Json::Value document;
    if (!detail::parse_json(line, document, false) || !document.isObject()) {
      garbage_ = true;
      return false;
    }
    return callback_(EngineEvent::from_json(document));
  }

  const EngineEvent::Callback& callback_;
  detail::LineSplitter lines_;
  bool garbage_ = false;
};

}  // namespace

EngineEvent EngineEvent::from_json(const Json::Value& document) {
  EngineEvent event;
  event.type = detail::string_member(document, "Type");
  event.action = detail::string_member(document, "Action");
  const Json::Value& actor = detail::member(document, "Actor");
  event.id = detail::string_member(actor, "ID");
  if (event.id.empty()) event.id = detail::string_member(document, "id");
  const Json::Value& attributes = detail::member(actor, "Attributes");
  if (attributes.isObject()) {
    for (auto member = attributes.begin(); member != attributes.end(); ++member) {
      if (member->isString()) event.attributes[member.name()] = member->asString();
    }
  }
  if (document.isObject() && document["timeNano"].isInt64()) {
    event.time = detail::time_from_unix_nanoseconds(document["timeNano"].asInt64());
  } else if (document.isObject() && document["time"].isInt64()) {
    event.time = detail::time_from_unix_seconds(document["time"].asInt64());
  }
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
