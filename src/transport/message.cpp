#include "vazivedereziv/message.h"

#include <algorithm>
#include <utility>

namespace {

Message& message_of(http_parser* parser) { return *static_cast<Message*>(parser->data); }

}  // namespace

struct BodySignal::Handle::Entry {
  Slot slot;
  bool connected = true;
};

void BodySignal::Handle::disconnect() const {
  const std::shared_ptr<Entry> entry = entry_.lock();
  if (entry) entry->connected = false;
}

bool BodySignal::Handle::connected() const {
  const std::shared_ptr<Entry> entry = entry_.lock();
  return entry && entry->connected;
}

BodySignal::BodySignal() = default;
BodySignal::~BodySignal() = default;

BodySignal::Handle BodySignal::connect(Slot slot) {
  // Disconnected entries go here, never while the signal runs.
  slots_.erase(std::remove_if(slots_.begin(), slots_.end(),
                              [](const std::shared_ptr<Handle::Entry>& entry) { return !entry->connected; }),
               slots_.end());
  std::shared_ptr<Handle::Entry> entry = std::make_shared<Handle::Entry>();
  entry->slot = std::move(slot);
  slots_.push_back(entry);
  return Handle(entry);
}

bool BodySignal::empty() const { return num_slots() == 0; }

std::size_t BodySignal::num_slots() const {
  return static_cast<std::size_t>(
      std::count_if(slots_.begin(), slots_.end(),
                    [](const std::shared_ptr<Handle::Entry>& entry) { return entry->connected; }));
}

void BodySignal::disconnect_all_slots() {
  for (const std::shared_ptr<Handle::Entry>& entry : slots_) entry->connected = false;
}

void BodySignal::operator()(const std::string& piece) const {
  // A copy: a slot may connect another (which then waits for the next
  // piece) or end its own connection.
  const std::vector<std::shared_ptr<Handle::Entry>> now = slots_;
  for (const std::shared_ptr<Handle::Entry>& entry : now) {
    if (entry->connected && entry->slot) entry->slot(piece);
  }
}

Message::Message() : body_stream(&body), complete(false), headers_complete(false) {
  http_parser_settings_init(&settings);
  settings.on_status = &Message::on_status;
  settings.on_header_field = &Message::on_header_field;
  settings.on_header_value = &Message::on_header_value;
  settings.on_headers_complete = &Message::on_headers_complete;
  settings.on_body = &Message::on_body;
  settings.on_message_complete = &Message::on_message_complete;
  parser.data = this;
  http_parser_init(&parser, HTTP_RESPONSE);
}

Message::~Message() = default;

void Message::store_header() {
  // A value may be empty ("X-Empty:"); the name alone decides that a pair
  // is pending, and only once its value has begun (a name split across two
  // reads arrives as two pieces of the same name).
  if (!header_value_begun_) return;
  header_value_begun_ = false;
  // Header names are ASCII tokens (the parser refuses any other byte), so
  // only A to Z change, whatever the process's locale: a locale's own rules
  // (a Turkish "I") would make a name no reader looks up.
  for (char& c : header_field) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  headers[header_field] = std::move(header_value);
  header_field.clear();
  header_value.clear();
}

int Message::on_status(http_parser* parser, const char* at, size_t length) {
  message_of(parser).status.append(at, length);
  return 0;
}

int Message::on_header_field(http_parser* parser, const char* at, size_t length) {
  Message& message = message_of(parser);
  message.store_header();
  message.header_field.append(at, length);
  return 0;
}

int Message::on_header_value(http_parser* parser, const char* at, size_t length) {
  Message& message = message_of(parser);
  // http-parser reports an empty value with a length of 0.
  message.header_value_begun_ = true;
  message.header_value.append(at, length);
  return 0;
}

int Message::on_headers_complete(http_parser* parser) {
  Message& message = message_of(parser);
  message.store_header();
  message.headers_complete = true;
  return 0;
}

int Message::on_body(http_parser* parser, const char* at, size_t length) {
  Message& message = message_of(parser);
  if (message.body_stream != nullptr && message.body_stream->rdbuf() != nullptr) {
    message.body_stream->rdbuf()->sputn(at, static_cast<std::streamsize>(length));
  }
  if (!message.body_signal.empty()) message.body_signal(std::string(at, length));
  return 0;
}

int Message::on_message_complete(http_parser* parser) {
  message_of(parser).complete = true;
  // A Message serves one reply: bytes after it must not start parsing a
  // second one into the same record.
  http_parser_pause(parser, 1);
  return 0;
}
