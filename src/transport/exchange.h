#ifndef VAZIVEDEREZIV_SRC_TRANSPORT_EXCHANGE_H_
#define VAZIVEDEREZIV_SRC_TRANSPORT_EXCHANGE_H_

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include <boost/optional.hpp>
#include <json/value.h>

#include "common/engine_json.h"
#include "vazivedereziv/connection.h"
#include "vazivedereziv/docker_error.h"
#include "vazivedereziv/http_request.h"
#include "vazivedereziv/message.h"

// The steps every engine operation shares: send the request on the
// process's connection, judge the reply's status against the operation's
// accepted codes, parse the body as JSON, and fill the caller's error record
// when any step fails. Each operation states only what differs.

namespace vazivedereziv {
namespace detail {

typedef boost::optional<DockerError&> ErrorRecord;
typedef std::initializer_list<unsigned> Accepted;

// Code for a failure of the library itself after a reply.
constexpr uint16_t kLibraryFailure = 599;

// Writes both fields of the record, if the caller passed one.
void fail(ErrorRecord error, uint16_t code, const std::string& message);

// Leaves the header lines of reply unstored. The library reads no header of
// its own replies (http-parser reads the ones that frame the body), and
// storing them would be most of a small exchange's work. A caller's own
// Message keeps all of its headers.
void skip_headers(Message& reply);

// Renders request and sends it through Connection::Get() into reply.
void send_request(const HTTPRequest& request, Message& reply);

// True when the reply's status is one of accepted; otherwise fills the
// record with the status and the body text. A reply that did not arrive
// whole fills it with 0 and a sentence saying why (Connection::failure).
bool accept_status(Message& reply, Accepted accepted, ErrorRecord error);

// Whether a parsed document has the shape an operation reads.
typedef std::function<bool(const Json::Value&)> DocumentCheck;

// Parses the reply's body; on failure fills the record with 599 and the
// body text and returns a null value. A body longer than
// max_json_reply_bytes() is not parsed as a whole: 599 and a fixed text,
// except a listing (records given) that is an array whose entries are each
// within that limit, which is read entry by entry (parse_list_by_entry) up
// to the reply limit. records: see parse_engine_json. A document that fails
// check counts as not parsed.
Json::Value parse_reply(Message& reply, ErrorRecord error,
                        const RecordMembers* records = nullptr,
                        const DocumentCheck& check = nullptr);

// Send, judge, parse: the engine's JSON document, or a null value.
Json::Value call_json(const HTTPRequest& request, Accepted accepted, ErrorRecord error,
                      const RecordMembers* records = nullptr,
                      const DocumentCheck& check = nullptr);

// Reads a reply's body text into a typed record (straight from the
// parser's document, json_node.h): true when read took it.
typedef std::function<bool(const std::string& text)> BodyRead;

// Send, judge, read: true when the body was read. A body that read
// refuses fills the record with 599 and the body text; one longer than
// max_json_reply_bytes() is not read (599 and a fixed text).
bool call_read(const HTTPRequest& request, Accepted accepted, ErrorRecord error, const BodyRead& read);

// call_read for a reply that may also be empty: then true with nothing set,
// read not called and the record untouched.
bool call_read_or_nothing(const HTTPRequest& request, Accepted accepted, ErrorRecord error, const BodyRead& read,
                          bool& nothing);

// call_json for a reply that may also be empty: then nothing is set and
// the value is null with the record untouched.
Json::Value call_json_or_nothing(const HTTPRequest& request, Accepted accepted, ErrorRecord error,
                                 bool& nothing);

// Send and judge, for requests whose reply carries nothing: true on success.
bool call(const HTTPRequest& request, Accepted accepted, ErrorRecord error);

// A container name or id as one path segment.
std::string path_segment(const std::string& name);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_TRANSPORT_EXCHANGE_H_
