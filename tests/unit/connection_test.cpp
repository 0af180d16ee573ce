/*
 * Drives the process's one Connection against a scripted fake engine and checks the bytes sent,
 * the reply parsed and the lines logged. Replies are queued with expect before the send that
 * consumes them, and the engine's counts of connections and requests show whether a socket was
 * reused, replaced or written to twice. Because the Connection outlives each test while the engine
 * does not, a test's first send also has to replace a stale socket. Tests that break an exchange
 * end with a good one, to prove that the connection recovers.
 */
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/fake_engine.h"
#include "support/log_capture.h"
#include "vazivedereziv/connection.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/http_request.h"
#include "vazivedereziv/message.h"

namespace {

using vaztest::FakeEngine;
using vaztest::Reply;

// The path is given without the API version; the engine sees it with "/v1.41" in front.
std::string get_text(const std::string& path) {
  HTTPRequest request;
  request.path = path;
  return request.render();
}

// Whether some log line's text starts with prefix.
bool logged_prefix(const vaztest::LogCapture& log, const std::string& prefix) {
  for (const std::string& text : log.texts()) {
    // A text shorter than the prefix compares unequal, so no length check is needed.
    if (text.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

// Every test gets a fresh fake engine on the fake copy's socket. The
// process's one connection still points at the previous test's engine,
// which is gone: the first send must notice that quietly.
class ConnectionTest : public ::testing::Test {
 protected:
  // Declared before the engine, so it is built first and destroyed last.
  vaztest::LogCapture log;
  // Held by pointer so that a test can take the engine away and start a new one on the same socket
  // path.
  std::unique_ptr<FakeEngine> engine{new FakeEngine(VAZTEST_FAKE_SOCKET)};

  bool send(const std::string& text, Message& reply) { return Connection::Get().send(text, reply); }
};

TEST_F(ConnectionTest, TwoExchangesShareOneConnectionAndSendExactBytes) {
  engine->expect(Reply::with_status(200, "[]"));
  engine->expect(Reply::with_status(200, "{\"Id\":\"abc\"}"));
  Message first;
  ASSERT_TRUE(send(get_text("/containers/json"), first));
  // The descriptor is noted between the exchanges and compared after them; together with the
  // engine's count it shows that the second send did not reconnect.
  const int fd = Connection::Get().fd;
  Message second;
  ASSERT_TRUE(send(get_text("/containers/web/json"), second));

  EXPECT_EQ(&Connection::Get(), &Connection::Get());
  EXPECT_EQ(fd, Connection::Get().fd);
  EXPECT_EQ(1, engine->connections());
  EXPECT_EQ((std::vector<std::string>{
                "GET /v1.41/containers/json HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n",
                "GET /v1.41/containers/web/json HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n"}),
            engine->requests());
  EXPECT_EQ(200, first.parser.status_code);
  EXPECT_EQ("[]", first.body.str());
  EXPECT_EQ("{\"Id\":\"abc\"}", second.body.str());
  // This also covers the switch from the previous test's engine, which must leave no log line.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ConnectionTest, DrippedReplyReturnsAsSoonAsComplete) {
  // After the last byte the engine stays silent with the connection open:
  // a send that waited for more would run into the receive limit and fail.
  const Reply reply = Reply::with_status(200, "{\"Id\":\"0123456789\"}");
  // The modifiers are applied to a copy, and the silence starts after the last byte of the reply,
  // so the end has to be found from Content-Length.
  engine->expect(Reply(reply).in_pieces(3).pause_between(2).silence_after(reply.bytes().size()));
  Message message;
  EXPECT_TRUE(send(get_text("/containers/web/json"), message));
  EXPECT_TRUE(message.complete);
  EXPECT_EQ(200, message.parser.status_code);
  EXPECT_EQ("{\"Id\":\"0123456789\"}", message.body.str());
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ConnectionTest, SlowReplyWithinEachReadLimitSucceeds) {
  // A limit of 2.5 s per read, not per reply: this reply takes about 2.7 s
  // in all, its reads 0.3 s each.
  const vaztest::SilenceLimit per_read_limit(2500);
  // The limit has to lie between one pause and the whole reply: 300 ms passes under 2500 ms, while
  // nine pauses, 2700 ms, would exceed a limit counted over the reply.
  engine->expect(Reply::with_status(200, "{\"a\":1}").in_pieces(10).pause_between(300));
  Message message;
  EXPECT_TRUE(send(get_text("/images/json"), message));
  EXPECT_TRUE(message.complete);
  EXPECT_EQ("{\"a\":1}", message.body.str());
  EXPECT_TRUE(log.lines().empty());
}

// The cases share one connection, so a chunk framed wrongly in one would also spoil the request
// after it.
TEST_F(ConnectionTest, StreamedBodyGoesOutInBlocksOf8192) {
  HTTPRequest request;
  request.method = HTTPRequest::POST;
  request.path = "/build";
  request.chunked = true;
  const std::string head = request.render();
  // As sent: the path after the API version.
  const std::string sent_head = "POST /v1.41/build" + head.substr(head.find(" HTTP/1.1"));
  struct Case {
    std::size_t size;
    std::vector<std::string> chunk_sizes;
  };
  // Sizes are in hex, as on the wire: 20000 is 8192 + 8192 + 3616, or 2000, 2000 and e20. An exact
  // multiple must not add an empty chunk, since a chunk of size zero ends the body. For the same
  // reason an empty stream sends the terminator alone.
  const std::vector<Case> cases = {
      {20000, {"2000", "2000", "e20"}},
      {8192, {"2000"}},
      {1, {"1"}},
      {0, {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.size);
    std::string body;
    // The pattern repeats every 26 bytes and 8192 leaves a remainder of 2, so the second block
    // starts with "c". Blocks that were swapped or sent twice would not match.
    for (std::size_t at = 0; at < c.size; ++at) body += static_cast<char>('a' + at % 26);
    std::string expected = sent_head;
    std::size_t at = 0;
    for (const std::string& size : c.chunk_sizes) {
      const std::size_t length = std::stoul(size, nullptr, 16);
      expected += size + "\r\n" + body.substr(at, length) + "\r\n";
      at += length;
    }
    expected += "0\r\n\r\n";

    engine->expect(Reply::with_status(200, "{}"));
    std::istringstream stream(body);
    Message message;
    EXPECT_TRUE(Connection::Get().send(head, stream, message));
    EXPECT_EQ(200, message.parser.status_code);
    // Stops the test before the index below could run past the end.
    ASSERT_EQ(i + 1, engine->requests().size());
    EXPECT_EQ(expected, engine->requests()[i]);
  }
  EXPECT_EQ(1, engine->connections());
}

TEST_F(ConnectionTest, MissingSocketFailsWithStatusZeroUntilTheEngineIsBack) {
  // Destroying the engine has to remove the socket file too; the next line makes sure of it,
  // because a file left behind would give another error than the one expected below.
  engine.reset();
  ASSERT_NE(0, access(VAZTEST_FAKE_SOCKET, F_OK));
  Message message;
  EXPECT_FALSE(send(get_text("/containers/json"), message));
  // A status of zero means that no status line was parsed, which sets an unreachable engine apart
  // from one that answered with an error.
  EXPECT_EQ(0, message.parser.status_code);
  EXPECT_EQ("", message.body.str());
  EXPECT_TRUE(log.has("Fail to connect remote socket."));
  EXPECT_TRUE(log.has("Fail to send data to remote socket."));
  EXPECT_EQ(std::string("cannot reach the Docker Engine at ") + VAZTEST_FAKE_SOCKET +
                ": No such file or directory",
            Connection::Get().failure());

  // The failed connect is not for good: the next send connects anew.
  engine.reset(new FakeEngine(VAZTEST_FAKE_SOCKET));
  engine->expect(Reply::with_status(200, "[]"));
  Message again;
  EXPECT_TRUE(send(get_text("/containers/json"), again));
  EXPECT_EQ(200, again.parser.status_code);
  EXPECT_EQ(1u, engine->requests().size());
  // A successful send clears the text of the earlier failure, so an old reason cannot be reported
  // for a later error.
  EXPECT_EQ("", Connection::Get().failure());
}

TEST_F(ConnectionTest, SilenceEndsWithTheReceiveFailureAndKeepsWhatWasParsed) {
  const vaztest::SilenceLimit silence_limit;
  const Reply reply = Reply::with_status(200, "{\"Id\":\"abc\"}");
  engine->expect(Reply(reply).silence_after(17));  // "HTTP/1.1 200 OK\r\n"
  Message message;
  // The status line arrived before the silence, so status_code is 200 although the send failed. A
  // caller has to look at the return value first and not take a good status for success.
  EXPECT_FALSE(send(get_text("/containers/web/json"), message));
  EXPECT_EQ(200, message.parser.status_code);
  EXPECT_FALSE(message.complete);
  EXPECT_TRUE(log.has("Fail to receive data. Return value of recv: -1"));

  // The silent connection is given up; the next request gets a new one.
  engine->expect(reply);
  Message again;
  EXPECT_TRUE(send(get_text("/containers/web/json"), again));
  EXPECT_EQ("{\"Id\":\"abc\"}", again.body.str());
  // Two connections but only two requests: the request that ran into the silence is not sent
  // again, as the engine may already have acted on it.
  EXPECT_EQ(2, engine->connections());
  EXPECT_EQ(2u, engine->requests().size());
}

TEST_F(ConnectionTest, CloseMidReplyGivesAnIncompleteReplyThenReconnects) {
  const std::string body = "{\"message\":\"No such container: web\"}";
  const Reply reply = Reply::with_status(404, body);
  // Content-Length still promises the full body while its last five bytes, web"}, never arrive.
  engine->expect(Reply(reply).close_after(reply.bytes().size() - 5));
  Message message;
  // A close in the middle of a reply is not a failed send, unlike silence: it returns true with
  // complete left false. Callers that need the whole body must check complete as well.
  EXPECT_TRUE(send(get_text("/containers/web/json"), message));
  EXPECT_FALSE(message.complete);
  EXPECT_EQ(404, message.parser.status_code);
  EXPECT_EQ(body.substr(0, body.size() - 5), message.body.str());

  engine->expect(reply);
  Message again;
  EXPECT_TRUE(send(get_text("/containers/web/json"), again));
  EXPECT_TRUE(again.complete);
  EXPECT_EQ(2, engine->connections());
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ConnectionTest, IdleConnectionClosedByTheEngineIsReplacedQuietly) {
  engine->expect(Reply::with_status(200, "[]"));
  engine->expect(Reply::with_status(200, "[1]"));
  Message first;
  ASSERT_TRUE(send(get_text("/containers/json"), first));
  // The close falls between exchanges, so the next send has to notice it before writing its
  // request.
  engine->close_connection();  // an engine restart between two operations
  Message second;
  EXPECT_TRUE(send(get_text("/containers/json"), second));
  EXPECT_EQ("[1]", second.body.str());
  EXPECT_EQ(2, engine->connections());
  EXPECT_EQ(2u, engine->requests().size());  // never written twice
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ConnectionTest, ConnectionCloseHeaderIsHonoured) {
  // The fake keeps the connection open; only the header says it is done.
  engine->expect(Reply::raw("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\n[]"));
  engine->expect(Reply::with_status(200, "[2]"));
  Message first;
  ASSERT_TRUE(send(get_text("/containers/json"), first));
  Message second;
  EXPECT_TRUE(send(get_text("/containers/json"), second));
  EXPECT_EQ("[2]", second.body.str());
  // Reusing the first socket would have worked here, as the fake left it open, so only this count
  // shows that the header was obeyed.
  EXPECT_EQ(2, engine->connections());
}

TEST_F(ConnectionTest, BodyUntilCloseEndsWithTheClose) {
  // With neither a length nor chunks, the close itself marks the end of the body. That makes this
  // reply complete, where the same close after a promised length leaves one incomplete.
  engine->expect(Reply::raw("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nall of it")
                     .in_pieces(4)
                     .then_close());
  engine->expect(Reply::with_status(200, "[]"));
  Message message;
  EXPECT_TRUE(send(get_text("/_ping"), message));
  EXPECT_TRUE(message.complete);
  EXPECT_EQ("all of it", message.body.str());
  Message again;
  EXPECT_TRUE(send(get_text("/containers/json"), again));
  EXPECT_EQ(200, again.parser.status_code);
}

// A body stream that has the engine hang up after its first block and then
// offers far more than a socket buffer holds.
class HangUpStream : public std::streambuf {
 public:
  // Keeps a reference, so the engine must outlive the stream.
  explicit HangUpStream(FakeEngine& engine) : engine_(engine) {}

 protected:
  // Serves block reads such as istream::read. No single-character read is provided, so extracting
  // from the stream in other ways would find it at its end.
  std::streamsize xsgetn(char* out, std::streamsize count) override {
    // The first block is handed out undisturbed. On the second call the stream waits up to 2000 ms
    // for the engine to have the connection, as there would be nothing to close before that, and
    // then hangs up.
    if (++calls_ == 2) {
      engine_.wait_for_connections(1, 2000);
      engine_.close_connection();
    }
    // Bounds the test: a send that overlooked the hang-up would run out of data after 1000 blocks,
    // about 8 MB at 8192 bytes each, instead of looping for ever.
    if (calls_ > 1000) return 0;
    std::fill(out, out + count, 'x');
    return count;
  }

 private:
  FakeEngine& engine_;
  int calls_ = 0;
};

TEST_F(ConnectionTest, WriteToAClosedSocketFailsWithoutSigpipe) {
  // SIGPIPE at its default would end this test program.
  struct sigaction current;
  // With a null new action, sigaction only reads the current one. The test proves something only
  // while the default is in force, since an ignored SIGPIPE would hide a write that raises it.
  ASSERT_EQ(0, sigaction(SIGPIPE, nullptr, &current));
  ASSERT_EQ(SIG_DFL, current.sa_handler);

  HTTPRequest request;
  request.method = HTTPRequest::POST;
  request.path = "/build";
  request.chunked = true;
  HangUpStream source(*engine);
  std::istream body(&source);
  Message message;
  // Reaching the line after this call is part of the result: a raised signal would have ended the
  // process here.
  EXPECT_FALSE(Connection::Get().send(request.render(), body, message));
  EXPECT_EQ(0, message.parser.status_code);
  EXPECT_TRUE(log.has("Fail to send data to remote socket."));

  engine->expect(Reply::with_status(200, "[]"));
  Message again;
  EXPECT_TRUE(send(get_text("/containers/json"), again));
  EXPECT_EQ(200, again.parser.status_code);
}

TEST_F(ConnectionTest, GarbageReplyFailsAtOnce) {
  // The connection stays open: waiting for more would end in the receive
  // failure instead.
  const std::string garbage = "SSH-2.0-OpenSSH_9.2\r\n";
  engine->expect(Reply::raw(garbage).silence_after(garbage.size()));
  Message message;
  EXPECT_FALSE(send(get_text("/containers/json"), message));
  EXPECT_EQ(0, message.parser.status_code);
  EXPECT_TRUE(logged_prefix(log, "Fail to parse reply: "));
  // The absence of this line shows that the send gave up on the parse error and did not wait for
  // the time limit.
  EXPECT_FALSE(logged_prefix(log, "Fail to receive data."));

  engine->expect(Reply::with_status(200, "[]"));
  Message again;
  EXPECT_TRUE(send(get_text("/containers/json"), again));
  EXPECT_EQ(2, engine->connections());
}

TEST_F(ConnectionTest, EndlessReplyIsCutOff) {
  // No header frames the body, so each further byte is valid and the parser never sees an end.
  // Data keeps coming too, so the receive limit does not help; only a cap on the size stops this
  // send.
  engine->expect(Reply::raw("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n")
                     .then_endless(std::string(4096, 'x')));
  Message message;
  // The cap has to hold with no stream taking the body, so it cannot depend on what a stream has
  // stored.
  message.body_stream = nullptr;
  EXPECT_FALSE(send(get_text("/containers/web/logs"), message));
  EXPECT_FALSE(message.complete);
  EXPECT_TRUE(logged_prefix(log, "Reply exceeds "));

  engine->expect(Reply::with_status(200, "[]"));
  Message again;
  EXPECT_TRUE(send(get_text("/containers/json"), again));
  EXPECT_EQ("[]", again.body.str());
}

TEST_F(ConnectionTest, EmptyHeaderValueIsAHeaderOfItsOwn) {
  // One empty value stands before another header and one at the very end. A parser that waits for
  // a value before storing a name would join X-Empty to Content-Type, or lose X-Last.
  engine->expect(Reply::raw("HTTP/1.1 200 OK\r\nX-Empty:\r\nContent-Type: application/json\r\n"
                            "Content-Length: 2\r\nX-Last:\r\n\r\n[]"));
  Message message;
  ASSERT_TRUE(send(get_text("/containers/json"), message));
  // Names are kept in lower case. Copying into a std::map makes the comparison independent of the
  // order in which the headers are held.
  EXPECT_EQ((std::map<std::string, std::string>{{"x-empty", ""},
                                                {"content-type", "application/json"},
                                                {"content-length", "2"},
                                                {"x-last", ""}}),
            (std::map<std::string, std::string>(message.headers.begin(), message.headers.end())));
  EXPECT_EQ("[]", message.body.str());
}

// One chunk of a chunked body.
std::string chunk(const std::string& data) {
  // Room for the 16 hex digits of a 64-bit size, the line end and the closing null, 19 bytes in
  // all.
  char size[24];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

// The library keeps no header of its own replies: http-parser reads the
// ones that frame the body, whatever their case and however the reads
// split them.
TEST_F(ConnectionTest, OperationsReadTheirRepliesWhateverTheHeadersCaseAndSplit) {
  const std::string body = "{\"Id\":\"0123456789abcdef\",\"Name\":\"/web\"}";
  const std::string length = std::to_string(body.size());
  struct Case {
    const char* name;
    std::string head;
    std::string body;  // as framed
    std::size_t piece;  // 0: all at once
  };
  // The small pieces split header names between reads: at 7 bytes, "TRANSFER-encoding" cannot
  // arrive whole. The chunked case cuts the 39-byte body into 16 and 23 bytes, framed as "10" and
  // "17", so the document has to be joined again before it is parsed as JSON.
  const std::vector<Case> cases = {
      {"length in upper case", "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: " + length + "\r\nApi-Version: 1.41\r\n\r\n",
       body, 0},
      {"length in mixed case, dripped", "HTTP/1.1 200 OK\r\ncOnTeNt-TyPe: application/json\r\ncontent-LENGTH: " +
       length + "\r\n\r\n", body, 1},
      {"chunked in odd case, names split", "HTTP/1.1 200 OK\r\nTRANSFER-encoding: chunked\r\nX-Long-Header-Name: " +
       std::string(300, 'v') + "\r\n\r\n", chunk(body.substr(0, 16)) + chunk(body.substr(16)) + "0\r\n\r\n", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply = Reply::raw(c.head + c.body);
    if (c.piece != 0) reply.in_pieces(c.piece).pause_between(1);
    engine->expect(reply);
    DockerError error;
    // A marker that inspect must leave alone on success; a failure would overwrite it.
    error.code = 1;
    const Json::Value document = Container::inspect("web", error);
    EXPECT_EQ("0123456789abcdef", document["Id"].asString());
    EXPECT_EQ(1, error.code) << error.message;
  }
  // "Connection: CLOSE" is honoured in any case: the next request goes on a
  // connection of its own.
  engine->expect(Reply::raw("HTTP/1.1 200 OK\r\nconnection: CLOSE\r\nContent-Length: " + length + "\r\n\r\n" + body));
  engine->expect(Reply::raw("HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\n\r\n" + body));
  EXPECT_EQ("0123456789abcdef", Container::inspect("web")["Id"].asString());
  EXPECT_EQ("0123456789abcdef", Container::inspect("web")["Id"].asString());
  // The three cases and the reply with "CLOSE" share the first connection, and only the last
  // request needs a second.
  EXPECT_EQ(2, engine->connections());
  EXPECT_TRUE(log.lines().empty());
}

// A child forked after its parent's exchanges connects a socket of its
// own and never writes to its parent's. (The fake engine serves one
// connection at a time: the child's is taken once the parent's ends.)
TEST_F(ConnectionTest, AForkedChildNeverUsesItsParentsSocket) {
  // Scripted in the order in which the engine takes the requests, not the order in which they are
  // made: the child's comes third because its connection waits behind the parent's.
  engine->expect(Reply::with_status(200, "[\"parent\"]"));
  // The close header makes the parent give up its socket after this reply. Without it the engine
  // would stay with the parent and the child would wait in vain.
  engine->expect(Reply::raw("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 16\r\n\r\n[\"parent again\"]"));
  engine->expect(Reply::with_status(200, "[\"child\"]"));
  engine->expect(Reply::with_status(200, "[\"parent last\"]"));
  Message first;
  ASSERT_TRUE(send(get_text("/containers/json?who=parent"), first));
  ASSERT_EQ("[\"parent\"]", first.body.str());
  // Forked while the parent's connection is still open, so the child inherits its descriptor. If
  // it wrote there, it could take the reply meant for the parent, and the two bodies would not
  // match.
  vaztest::Child child([this] {
    Message reply;
    return send(get_text("/containers/json?who=child"), reply) && reply.body.str() == "[\"child\"]" ? 0 : 1;
  });
  Message second;
  ASSERT_TRUE(send(get_text("/containers/json?who=parent"), second));
  EXPECT_EQ("[\"parent again\"]", second.body.str());
  // Waiting before the last send makes sure that the child has used its reply and left, so "parent
  // last" goes to the parent.
  EXPECT_EQ(0, child.wait());
  Message last;
  ASSERT_TRUE(send(get_text("/containers/json?who=parent"), last));
  EXPECT_EQ("[\"parent last\"]", last.body.str());
  // One connection for the parent's first two requests, one for the child and a new one for the
  // parent's last.
  EXPECT_EQ(3, engine->connections());
  const std::vector<std::string> requests = engine->requests();
  ASSERT_EQ(4u, requests.size());
  EXPECT_NE(std::string::npos, requests[2].find("who=child"));
}

TEST_F(ConnectionTest, UnscriptedRequestGetsTheFakesOwnError) {
  Message message;
  // A send succeeds once a whole reply is in, even with status 500; judging the status is up to
  // the caller. For tests this means that a forgotten expect shows up as a 500 and not as a hang.
  EXPECT_TRUE(send(get_text("/version"), message));
  EXPECT_EQ(500, message.parser.status_code);
  EXPECT_NE(std::string::npos, message.body.str().find("no reply scripted"));
}

}  // namespace
