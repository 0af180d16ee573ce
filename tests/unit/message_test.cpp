/*
 * Runs canned HTTP replies through a Message's http_parser and checks what ends up in the parser,
 * the Message fields and its body signal. The table from cases() is replayed in full for read
 * sizes of 0, 1, 2 and 7 bytes, so the same expected result must come out however the bytes are
 * cut up. For each entry a fresh Message gets its body stream chosen and its signal connected
 * first, and only then does feed() push the bytes. A separate test swaps the global locale to show
 * that header names are lower-cased independently of it.
 */
#include <algorithm>
#include <locale>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vazivedereziv/message.h"

namespace {

// kKept leaves body_stream as Message sets it up, so the bytes are expected in message.body; the
// other two replace it before feeding and expect message.body to stay empty. The signal delivers
// the body in all three.
enum class BodyStream { kKept, kNull, kRedirected };

struct MessageCase {
  const char* name;
  std::string bytes;
  bool end_of_stream;  // the engine closes after the bytes
  BodyStream stream;
  unsigned status_code;
  std::string status;
  // Separate from complete because a reply can end in between: "cut short" announces 10 bytes and
  // gets 5 before the close, so its headers are complete and the message is not.
  bool headers_complete;
  bool complete;
  // Keys are in lower case and a repeated name keeps its last value: "X-Thing: one" followed by
  // "x-THING: two" is expected as x-thing = two.
  std::map<std::string, std::string> headers;
  std::string body;  // what arrives through the signal and, when kept, in body
  // The signal's pieces when the bytes arrive in one read.
  std::vector<std::string> whole_pieces;
};

// Placed directly behind a finished reply in the same bytes. Its 500, its X-Late header and its
// "bad" must not leak into the first reply's 201, headers or body.
const std::string kSecondReply = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 3\r\nX-Late: 1\r\n\r\nbad";

const std::vector<MessageCase>& cases() {
  static const std::vector<MessageCase> all = {
      {"length line last", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n{\"Id\":\"a\"}\n",
       false, BodyStream::kKept, 200, "OK", true, true,
       {{"content-type", "application/json"}, {"content-length", "11"}}, "{\"Id\":\"a\"}\n", {"{\"Id\":\"a\"}\n"}},
      {"same header twice", "HTTP/1.1 404 Not Found\r\nX-Thing: one\r\nApi-Version: 1.41\r\nx-THING: two\r\n"
       "Content-Length: 2\r\n\r\n{}",
       false, BodyStream::kKept, 404, "Not Found", true, true,
       {{"x-thing", "two"}, {"api-version", "1.41"}, {"content-length", "2"}}, "{}", {"{}"}},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n4\r\ndefg\r\n1\r\nh\r\n0\r\n\r\n",
       false, BodyStream::kKept, 200, "OK", true, true, {{"transfer-encoding", "chunked"}}, "abcdefgh",
       {"abc", "defg", "h"}},
      {"no content", "HTTP/1.1 204 No Content\r\nServer: Docker/20.10.24\r\n\r\n", false, BodyStream::kKept, 204,
       "No Content", true, true, {{"server", "Docker/20.10.24"}}, "", {}},
      {"body not kept", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, BodyStream::kNull, 200, "OK",
       true, true, {{"content-length", "5"}}, "hello", {"hello"}},
      {"body redirected", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n", false,
       BodyStream::kRedirected, 200, "OK", true, true, {{"transfer-encoding", "chunked"}}, "hi", {"hi"}},
      {"body until close", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nall of it", true, BodyStream::kKept,
       200, "OK", true, true, {{"content-type", "text/plain"}}, "all of it", {"all of it"}},
      {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n", false, BodyStream::kKept, 0, "", false, false, {}, "", {}},
      {"second reply ignored", "HTTP/1.1 201 Created\r\nContent-Length: 4\r\n\r\n{}\r\n" + kSecondReply, false,
       BodyStream::kKept, 201, "Created", true, true, {{"content-length", "4"}}, "{}\r\n", {"{}\r\n"}},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345", true, BodyStream::kKept, 200, "OK", true,
       false, {{"content-length", "10"}}, "12345", {"12345"}},
      {"empty values", "HTTP/1.1 200 OK\r\nX-Empty:\r\nX-Next: v\r\nX-Blank:   \r\nContent-Length: 2\r\n\r\n{}",
       false, BodyStream::kKept, 200, "OK", true, true,
       {{"x-empty", ""}, {"x-next", "v"}, {"x-blank", ""}, {"content-length", "2"}}, "{}", {"{}"}},
      {"empty value last", "HTTP/1.1 204 No Content\r\nX-Next: v\r\nX-Empty:\r\n\r\n", false, BodyStream::kKept,
       204, "No Content", true, true, {{"x-next", "v"}, {"x-empty", ""}}, "", {}},
  };
  return all;
}

// Feeds bytes to the parser the way the connection does: piece by piece
// (0: all at once), then an empty read when the engine closes.
void feed(Message& message, const std::string& bytes, std::size_t piece, bool end_of_stream) {
  // For empty bytes the step stays 0, but the loop below then never runs, so it can't spin.
  if (piece == 0) piece = bytes.size();
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    // The last read is usually shorter: 16 bytes in pieces of 7 go out as 7, 7 and 2.
    const std::size_t length = std::min(piece, bytes.size() - at);
    http_parser_execute(&message.parser, &message.settings, bytes.data() + at, length);
  }
  // A zero length is how http_parser learns of end of file. A reply with neither a length nor
  // chunks, as in "body until close", can only complete through this call.
  if (end_of_stream) http_parser_execute(&message.parser, &message.settings, nullptr, 0);
}

class MessageTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(MessageTest, ParsesEachReply) {
  const std::size_t piece = GetParam();
  for (const MessageCase& c : cases()) {
    SCOPED_TRACE(c.name);
    Message message;
    std::ostringstream elsewhere;
    if (c.stream == BodyStream::kNull) message.body_stream = nullptr;
    if (c.stream == BodyStream::kRedirected) message.body_stream = &elsewhere;
    std::vector<std::string> pieces;
    std::vector<std::string> seen_in_body;
    // Connected before feeding, since pieces signalled earlier would be missed. The body is copied
    // at each signal because only its state at that moment shows the order of write and signal.
    message.body_signal.connect([&](const std::string& bytes) {
      pieces.push_back(bytes);
      // The piece is in the body before the signal fires.
      seen_in_body.push_back(message.body.str());
    });

    feed(message, c.bytes, piece, c.end_of_stream);

    EXPECT_EQ(c.status_code, message.parser.status_code);
    EXPECT_EQ(c.status, message.status);
    EXPECT_EQ(c.headers_complete, message.headers_complete);
    EXPECT_EQ(c.complete, message.complete);
    EXPECT_EQ(c.headers, (std::map<std::string, std::string>(message.headers.begin(), message.headers.end())));
    std::string joined;
    for (const std::string& bytes : pieces) joined += bytes;
    EXPECT_EQ(c.body, joined);
    EXPECT_EQ(c.stream == BodyStream::kKept ? c.body : "", message.body.str());
    EXPECT_EQ(c.stream == BodyStream::kRedirected ? c.body : "", elsewhere.str());
    // Smaller reads may split the body further, so exact pieces are compared only for the single
    // read; the joined text above is checked for every size.
    if (piece == 0) {
      EXPECT_EQ(c.whole_pieces, pieces);
    }
    if (c.stream == BodyStream::kKept) {
      std::string so_far;
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        so_far += pieces[i];
        EXPECT_EQ(so_far, seen_in_body[i]);
      }
    }
  }
}

// The lower case of a locale whose "I" does not become "i" (as a Turkish
// one's does not).
class DotlessI : public std::ctype<char> {
 protected:
  char do_tolower(char c) const override { return c == 'I' ? '\xfd' : std::ctype<char>::do_tolower(c); }
  const char* do_tolower(char* low, const char* high) const override {
    // Goes through the single-character override, so both forms of the facet agree on "I".
    for (char* c = low; c != high; ++c) *c = do_tolower(*c);
    return high;
  }
};

TEST(MessageHeaders, NamesAreLowerCasedAsAsciiWhateverTheGlobalLocale) {
  // The locale takes ownership of the facet, so there is no delete. It is installed before the
  // Message is built, so construction and parsing both run under it.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new DotlessI));
  Message message;
  // Reads of 5 bytes cut X-Image-ID into "X-I", "mage-" and "ID", so a name is lower-cased
  // correctly even when it arrives in three parts. The value "Yes" keeps its capital.
  feed(message, "HTTP/1.1 200 OK\r\nX-Image-ID: abc\r\nIDLE: Yes\r\nContent-Length: 0\r\n\r\n", 5, false);
  std::locale::global(previous);
  EXPECT_TRUE(message.complete);
  EXPECT_EQ((std::map<std::string, std::string>{{"x-image-id", "abc"}, {"idle", "Yes"}, {"content-length", "0"}}),
            (std::map<std::string, std::string>(message.headers.begin(), message.headers.end())));
}

// 0: the whole reply in one read; else reads of that many bytes, which
// split the status line, header names and values, and chunk frames.
INSTANTIATE_TEST_SUITE_P(Reads, MessageTest, ::testing::Values(0, 1, 2, 7));

}  // namespace
