// Engine faults the real engine will not produce, played by the fake
// engine: every one ends in its error record within the receive limit, and
// the operation after it gets its own reply.
//
// | fault                                   | operation | error record                 |
// |-----------------------------------------|-----------|------------------------------|
// | bytes that are not HTTP                 | inspect   | 0, not HTTP                  |
// | head cut short, then close              | inspect   | 0, closed                    |
// | head cut short, then silence            | inspect   | 0, no answer (after limit)   |
// | status line of five digits              | inspect   | 0, not HTTP                  |
// | Content-Length too long, then close     | inspect   | 0, closed                    |
// | Content-Length too long, then silence   | inspect   | 0, no answer (after limit)   |
// | Content-Length too short                | inspect   | success; extra bytes dropped |
// | Content-Length too short, extra later   | inspect   | success; extra bytes dropped |
// | body of a 204                           | start     | success; body bytes dropped  |
// | invalid chunk size                      | inspect   | 0, not HTTP                  |
// | chunk size beyond 64 bits               | inspect   | 0, not HTTP                  |
// | chunked body cut short                  | inspect   | 0, closed                    |
// | one header line of a megabyte           | inspect   | 0, not HTTP                  |
// | a megabyte of header lines              | inspect   | 0, not HTTP                  |
// | reply that never ends (length-less)     | inspect   | 0, beyond the reply limit    |
// | reply that never ends (chunked)         | inspect   | 0, beyond the reply limit    |
// | silence before the first byte           | inspect   | 0, no answer (after limit)   |
// | 404 whose body is cut short             | inspect   | 0, closed                    |
// | interim 100 reply before the real one   | inspect   | 100, ""                      |
// | whole 500 reply                         | inspect   | 500, its body                |
// | whole 200 reply that is not JSON        | inspect   | 599, its body                |
// | JSON reply one byte over the JSON limit | inspect   | 599, too large (not parsed)  |
// | close at every byte offset of a reply   | inspect   | 0, closed                    |
// | close at every byte offset of a 204     | start     | 0, closed                    |
// | no engine: socket missing, or refused   | every one | 0, cannot reach, the reason  |
// | silence under a 100 ms interval timer   | inspect   | 0, no answer (after limit)   |
//
// A reply that did not arrive whole is no reply (code 0), whatever of it
// was parsed: its status may be cut short, its body is partial. Its record
// says why in a fixed text, so it never looks unwritten.

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "support/fake_engine.h"
#include "support/profile_dir.h"
#include "vazivedereziv/connection.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/image.h"

namespace {

using vaztest::FakeEngine;
using vaztest::Reply;

const char kDocument[] = R"({"Id":"4f2c","Name":"/web","State":{"Running":true}})";
const char kNextDocument[] = R"({"Id":"9e1d","Name":"/next"})";
const std::string kHeadOfLength = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
const char kChunkedHead[] = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
const char kNoContent[] = "HTTP/1.1 204 No Content\r\n\r\n";
// The fake copy's limits (VAZ_FAKE_RECEIVE_MS, VAZ_FAKE_MAX_JSON_BYTES).
constexpr int kReceiveLimitMs = 1500;
constexpr size_t kMaxJsonBytes = 1u << 20;
const std::string kSocket = VAZTEST_FAKE_SOCKET;
// The fixed texts of a missing reply, in the fake copy's figures.
const std::string kNoAnswer = "the Docker Engine did not answer within 1.5 s";
const std::string kClosed = "the Docker Engine closed the connection before its reply was complete";
const std::string kNotHttp = "the Docker Engine at " + kSocket + " sent a reply that is not valid HTTP (";
const std::string kTooLong = "the reply of the Docker Engine exceeds the reply limit of 4194304 bytes";
const std::string kTooLargeForJson = "the reply of the Docker Engine is too large to read: more than 1 MiB";
// What no operation may take, whatever the engine does: the receive limit
// once, with room for a loaded machine.
constexpr int kNeverLongerMs = kReceiveLimitMs + 5000;

enum class Operation { inspect, start };

// The record an operation leaves on success.
const uint16_t kUntouchedCode = 7;
const char kUntouchedText[] = "untouched";

struct Outcome {
  DockerError error;
  Json::Value document;
  long milliseconds = 0;
};

Outcome run(Operation operation) {
  Outcome outcome;
  outcome.error.code = kUntouchedCode;
  outcome.error.message = kUntouchedText;
  const auto start = std::chrono::steady_clock::now();
  if (operation == Operation::inspect) {
    outcome.document = Container::inspect("web", outcome.error);
  } else {
    Container::start("web", outcome.error);
  }
  outcome.milliseconds = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - start)
                                               .count());
  return outcome;
}

std::string with_length(const std::string& body, size_t length) {
  return kHeadOfLength + "Content-Length: " + std::to_string(length) + "\r\n\r\n" + body;
}

bool succeeded(const Outcome& outcome) {
  return outcome.error.code == kUntouchedCode && outcome.error.message == kUntouchedText;
}

struct Fault {
  const char* name;
  Reply reply;
  Operation operation;
  // Expected record; success when code is kUntouchedCode.
  uint16_t code;
  std::function<bool(const std::string&)> message_ok;
  // The fault costs one receive limit.
  bool waits = false;
};

std::function<bool(const std::string&)> is(const std::string& expected) {
  return [expected](const std::string& message) { return message == expected; };
}

std::function<bool(const std::string&)> starts_with(const std::string& expected) {
  return [expected](const std::string& message) { return message.compare(0, expected.size(), expected) == 0; };
}

// unit repeated to 64 KiB: the fake engine writes its filler per call.
std::string filler(const std::string& unit) {
  std::string text;
  while (text.size() < 65536) text += unit;
  return text;
}

// An inspection document of exactly size bytes: {"Id":"ab","Name":"/web","Pad":"xx..."}.
std::string padded_document(size_t size) {
  const std::string start = R"({"Id":"ab","Name":"/web","Pad":")";
  return start + std::string(size - start.size() - 2, 'x') + "\"}";
}

std::vector<Fault> faults() {
  const std::string cut_document = std::string(kDocument).substr(0, 20);
  const std::string megabyte(1 << 20, 'h');
  std::string header_lines;
  while (header_lines.size() < (1u << 20)) header_lines += "X-Filler: 0123456789abcdef\r\n";
  const std::string short_document = R"({"Id":"ab","Name":"/web"})";
  const std::string late_extra = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\nlate";
  return {
      {"not HTTP", Reply::raw("SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n"), Operation::inspect, 0,
       starts_with(kNotHttp)},
      {"head cut short, then close", Reply::raw(kHeadOfLength + "Content-Len").then_close(),
       Operation::inspect, 0, is(kClosed)},
      {"head cut short, then silence", Reply::raw("HTTP/1.1 200 OK\r\nContent-Ty").silence_after(26),
       Operation::inspect, 0, is(kNoAnswer), true},
      {"status of five digits", Reply::raw("HTTP/1.1 20000 OK\r\nContent-Length: 0\r\n\r\n"),
       Operation::inspect, 0, starts_with(kNotHttp)},
      {"length too long, then close",
       Reply::raw(with_length(cut_document, 200)).then_close(), Operation::inspect, 0, is(kClosed)},
      {"length too long, then silence",
       Reply::raw(with_length(cut_document, 200))
           .silence_after(with_length(cut_document, 200).size()),
       Operation::inspect, 0, is(kNoAnswer), true},
      {"length too short",
       Reply::raw(with_length(short_document + late_extra, short_document.size())),
       Operation::inspect, kUntouchedCode, is(kUntouchedText)},
      {"length too short, extra bytes later",
       Reply::raw(with_length(short_document, short_document.size()) + late_extra)
           .in_pieces(with_length(short_document, short_document.size()).size())
           .pause_between(100),
       Operation::inspect, kUntouchedCode, is(kUntouchedText)},
      {"body of a 204", Reply::raw("HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello"),
       Operation::start, kUntouchedCode, is(kUntouchedText)},
      {"invalid chunk size", Reply::raw(std::string(kChunkedHead) + "zz\r\n{}\r\n0\r\n\r\n"),
       Operation::inspect, 0, starts_with(kNotHttp)},
      {"chunk size beyond 64 bits",
       Reply::raw(std::string(kChunkedHead) + "10000000000000002\r\n{}\r\n0\r\n\r\n"),
       Operation::inspect, 0, starts_with(kNotHttp)},
      {"chunked body cut short",
       Reply::raw(std::string(kChunkedHead) + "14\r\n" + cut_document + "\r\n40\r\n{\"Id").then_close(),
       Operation::inspect, 0, is(kClosed)},
      {"header line of a megabyte",
       Reply::raw("HTTP/1.1 200 OK\r\nX-Filler: " + megabyte + "\r\nContent-Length: 2\r\n\r\n{}"),
       Operation::inspect, 0, starts_with(kNotHttp)},
      {"a megabyte of header lines",
       Reply::raw("HTTP/1.1 200 OK\r\n" + header_lines + "Content-Length: 2\r\n\r\n{}"),
       Operation::inspect, 0, starts_with(kNotHttp)},
      {"reply that never ends, length-less",
       Reply::raw(kHeadOfLength + "\r\n[").then_endless(filler("0,")), Operation::inspect, 0,
       is(kTooLong)},
      {"reply that never ends, chunked",
       Reply::raw(std::string(kChunkedHead) + "1\r\n[\r\n").then_endless(filler("2\r\n0,\r\n")),
       Operation::inspect, 0, is(kTooLong)},
      {"silence", Reply::with_status(200, kDocument).silence_after(0), Operation::inspect, 0,
       is(kNoAnswer), true},
      {"404 cut short",
       Reply::raw("HTTP/1.1 404 Not Found\r\nContent-Length: 40\r\n\r\n{\"message\":\"No such").then_close(),
       Operation::inspect, 0, is(kClosed)},
      {"interim 100 reply",
       Reply::raw("HTTP/1.1 100 Continue\r\n\r\n" + with_length(kDocument, sizeof kDocument - 1)),
       Operation::inspect, 100, is("")},
      {"whole 500", Reply::with_status(500, "{\"message\":\"boom\"}"), Operation::inspect, 500,
       is("{\"message\":\"boom\"}")},
      {"whole 200, not JSON", Reply::with_status(200, "{\"Id\": 4f2c"), Operation::inspect, 599,
       is("{\"Id\": 4f2c")},
      // Valid JSON: parsed, it would be a success.
      {"JSON reply over the JSON limit", Reply::with_status(200, padded_document(kMaxJsonBytes + 1)),
       Operation::inspect, 599, is(kTooLargeForJson)},
      {"JSON reply at the JSON limit", Reply::with_status(200, padded_document(kMaxJsonBytes)),
       Operation::inspect, kUntouchedCode, is(kUntouchedText)},
  };
}

// Each test starts a fresh fake engine; the process's connection finds out
// by itself that the previous one is gone. Container::start finds the
// profile of web in the store, so it sends its one request at once.
class FaultTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    profiles.write("web", R"({"id": "4f2c", "image": "busybox:latest", "name": "web"})");
  }

  void script(const Reply& reply) {
    engine.expect(reply);
    ++scripted_;
  }

  // Waits until the fake engine has played every scripted reply to its end:
  // its late bytes are in the socket and its close (if it closes) is done,
  // as they would be from an engine that sent them with its reply. A
  // request written before that would meet them (the race of every
  // persistent connection), which these tests do not look at.
  void wait_until_played() {
    EXPECT_TRUE(engine.wait_for_replies(scripted_, 10000)) << "the fake engine is still playing";
  }

  // The next operation gets the next reply, whatever the fault before it.
  void expect_next_succeeds(const std::string& context) {
    script(Reply::with_status(200, kNextDocument));
    const Outcome next = run(Operation::inspect);
    EXPECT_TRUE(succeeded(next)) << context << ": " << next.error.code << " " << next.error.message;
    EXPECT_EQ("9e1d", next.document["Id"].asString()) << context;
  }

  vaztest::ProfileDir profiles;
  FakeEngine engine{VAZTEST_FAKE_SOCKET};
  std::size_t scripted_ = 0;
};

TEST_F(FaultTransportTest, EveryFaultEndsInItsRecordAndTheNextOperationSucceeds) {
  const vaztest::SilenceLimit silence_limit;
  for (const Fault& fault : faults()) {
    SCOPED_TRACE(fault.name);
    script(fault.reply);
    const Outcome outcome = run(fault.operation);
    EXPECT_EQ(fault.code, outcome.error.code);
    EXPECT_TRUE(fault.message_ok(outcome.error.message))
        << "message of " << outcome.error.message.size() << " bytes: "
        << outcome.error.message.substr(0, 200);
    EXPECT_LT(outcome.milliseconds, kNeverLongerMs);
    if (fault.waits) {
      EXPECT_GE(outcome.milliseconds, kReceiveLimitMs - 100);
    }
    if (fault.code == kUntouchedCode && fault.operation == Operation::inspect) {
      EXPECT_EQ("ab", outcome.document["Id"].asString());
    }
    wait_until_played();
    expect_next_succeeds(fault.name);
  }
}

// Closing after every byte count short of the whole reply: no complete
// reply, so code 0 and the text that says the engine closed; the whole
// reply then closing is a success.
TEST_F(FaultTransportTest, CloseAtEveryOffsetOfAnInspection) {
  const std::string body = kDocument;
  const std::string whole = with_length(body, body.size());
  for (size_t offset = 0; offset <= whole.size(); ++offset) {
    SCOPED_TRACE("closed after " + std::to_string(offset) + " bytes");
    script(Reply::raw(whole).close_after(offset));
    const Outcome outcome = run(Operation::inspect);
    if (offset == whole.size()) {
      EXPECT_TRUE(succeeded(outcome)) << outcome.error.code << " " << outcome.error.message;
      EXPECT_EQ("4f2c", outcome.document["Id"].asString());
      wait_until_played();
    } else {
      EXPECT_EQ(0, outcome.error.code);
      EXPECT_EQ(kClosed, outcome.error.message);
      EXPECT_TRUE(outcome.document.isNull());
    }
    expect_next_succeeds("after " + std::to_string(offset) + " bytes");
  }
}

TEST_F(FaultTransportTest, CloseAtEveryOffsetOfANoContentReply) {
  const std::string whole = kNoContent;
  for (size_t offset = 0; offset <= whole.size(); ++offset) {
    SCOPED_TRACE("closed after " + std::to_string(offset) + " bytes");
    script(Reply::raw(whole).close_after(offset));
    const Outcome outcome = run(Operation::start);
    if (offset == whole.size()) {
      EXPECT_TRUE(succeeded(outcome)) << outcome.error.code << " " << outcome.error.message;
      wait_until_played();
    } else {
      EXPECT_EQ(0, outcome.error.code);
      EXPECT_EQ(kClosed, outcome.error.message);
    }
    expect_next_succeeds("after " + std::to_string(offset) + " bytes");
  }
}

// With no engine at all, every operation names the socket and the
// system's reason; code 0, as for every missing reply.
TEST(NoEngineTest, EveryOperationSaysWhyItGotNoReply) {
  vaztest::ProfileDir profiles;
  profiles.write("web", R"({"id": "4f2c", "image": "busybox:latest", "name": "web"})");
  ASSERT_NE(0, access(VAZTEST_FAKE_SOCKET, F_OK));
  struct Case {
    const char* name;
    bool socket_file;  // a socket file that nobody listens on: an engine that died
    std::string message;
  };
  const std::vector<Case> cases = {
      {"socket missing", false,
       "cannot reach the Docker Engine at " + kSocket + ": No such file or directory"},
      {"engine gone", true, "cannot reach the Docker Engine at " + kSocket + ": Connection refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int left_behind = -1;
    if (c.socket_file) {
      left_behind = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address;
      std::memset(&address, 0, sizeof address);
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, VAZTEST_FAKE_SOCKET, sizeof address.sun_path - 1);
      ASSERT_EQ(0, bind(left_behind, reinterpret_cast<const sockaddr*>(&address), sizeof address));
    }
    const std::vector<std::pair<const char*, std::function<void(DockerError&)>>> operations = {
        {"inspect", [](DockerError& error) { Container::inspect("web", error); }},
        {"start", [](DockerError& error) { Container::start("web", error); }},
        {"list", [](DockerError& error) { Container::list(error, true); }},
        {"image list", [](DockerError& error) { Image::list(error); }},
    };
    for (const auto& operation : operations) {
      SCOPED_TRACE(operation.first);
      DockerError error;
      error.code = kUntouchedCode;
      operation.second(error);
      EXPECT_EQ(0, error.code);
      EXPECT_EQ(c.message, error.message);
    }
    if (left_behind != -1) {
      close(left_behind);
      unlink(VAZTEST_FAKE_SOCKET);
    }
  }
}

// A host program with a periodic timer: a signal every 100 ms interrupts
// every wait. Interrupted waits go on with the time left, so the silent
// engine still ends the operation after one receive limit. The reply comes
// later than any operation may take: waiting for it is the fault. (The
// fake engine serves one connection at a time, so it is busy with that
// reply for the rest of the test.)
volatile sig_atomic_t alarms = 0;
void count_alarm(int) { alarms = alarms + 1; }

TEST_F(FaultTransportTest, ReceiveLimitHoldsUnderAPeriodicSignal) {
  const vaztest::SilenceLimit silence_limit;
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "SA_RESTART" : "no SA_RESTART");
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = &count_alarm;
    action.sa_flags = restart ? SA_RESTART : 0;
    struct sigaction previous;
    ASSERT_EQ(0, sigaction(SIGALRM, &action, &previous));
    // Aimed at this thread: the fake engine's thread must not take them.
    sigevent event;
    std::memset(&event, 0, sizeof event);
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGALRM;
    event._sigev_un._tid = gettid();
    timer_t timer;
    ASSERT_EQ(0, timer_create(CLOCK_MONOTONIC, &event, &timer));
    itimerspec every;
    every.it_interval.tv_sec = 0;
    every.it_interval.tv_nsec = 100 * 1000 * 1000;
    every.it_value = every.it_interval;
    ASSERT_EQ(0, timer_settime(timer, 0, &every, nullptr));
    alarms = 0;

    engine.expect(Reply::with_status(200, kDocument).delay(kNeverLongerMs + 2000));
    const Outcome outcome = run(Operation::inspect);

    timer_delete(timer);
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_EQ(0, outcome.error.code);
    EXPECT_EQ(kNoAnswer, outcome.error.message);
    EXPECT_GE(outcome.milliseconds, kReceiveLimitMs - 100);
    EXPECT_LT(outcome.milliseconds, kNeverLongerMs);
    EXPECT_GE(alarms, 10);
  }
}

}  // namespace
