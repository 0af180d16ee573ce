// A pull with a login against the scripted fake engine: whatever form of
// the password an engine or registry echoes, the record shows "***"; a
// login that is not UTF-8 is refused before anything is sent; and once the
// pull returned, no copy of the password or of the header is left in the
// process's memory (a forked child scans its own).

#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/fake_engine.h"
#include "support/log_capture.h"
#include "vazivedereziv/vazivedereziv.h"

namespace {

using vaztest::FakeEngine;
using vaztest::Reply;

// Quotes, "<", "&", a line end, a backslash, a letter beyond ASCII and one
// beyond the 16-bit plane: every kind of JSON escape.
const char kPassword[] = "q\"<&\n\\\xc3\xbc\xf0\x9f\x98\x80-end";

std::string base64(const std::string& bytes, bool url) {
  const char* alphabet = url ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                             : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    unsigned group = static_cast<unsigned char>(bytes[at]) << 16;
    if (at + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[at + 1]) << 8;
    if (at + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[at + 2]);
    text += alphabet[group >> 18 & 63];
    text += alphabet[group >> 12 & 63];
    text += at + 1 < bytes.size() ? alphabet[group >> 6 & 63] : '=';
    text += at + 2 < bytes.size() ? alphabet[group & 63] : '=';
  }
  return text;
}

// The auth document the engine decodes from the header, as the library
// writes it for alice at 127.0.0.1:5000.
const char kDocument[] =
    "{\"password\":\"q\\\"<&\\u000a\\\\\xc3\xbc\xf0\x9f\x98\x80-end\",\"serveraddress\":\"127.0.0.1:5000\","
    "\"username\":\"alice\"}";

struct Echo {
  const char* what;
  std::string body;  // the engine's 500 body
};

std::vector<Echo> echoes() {
  const std::string header = base64(kDocument, true);
  const std::string standard = base64(kDocument, false);
  std::string escaped_slashes;
  for (const char c : standard) escaped_slashes += c == '/' ? std::string("\\/") : std::string(1, c);
  return {
      {"raw, in a text body", std::string("login refused: ") + kPassword + " is wrong"},
      // Go's encoding/json: HTML characters as \u00XX, other letters raw.
      {"as Go escapes it", R"({"message":"denied q\"\u003c\u0026\n\\)" "\xc3\xbc\xf0\x9f\x98\x80" R"(-end"})"},
      // jsoncpp's and Python's: every letter beyond ASCII escaped, upper case hexadecimal.
      {"every letter escaped", R"({"message":"denied q\"\u003C\u0026\u000A\\\u00FC\uD83D\uDE00-end"})"},
      // The registry's JSON error body quoted inside the engine's.
      {"escaped twice",
       R"({"message":"registry said {\"errors\":[{\"detail\":\"q\\\"\\u003c\\u0026\\n\\\\)"
       "\xc3\xbc\xf0\x9f\x98\x80" R"(-end\"}]}"})"},
      {"the header's value", R"({"message":"bad X-Registry-Auth: )" + header + R"("})"},
      {"the header's document in standard base64", R"({"message":"bad auth )" + standard + R"(, retry"})"},
      {"standard base64 with escaped slashes", R"({"message":"bad auth )" + escaped_slashes + R"("})"},
      {"the basic authentication the engine sends",
       R"({"message":"Authorization: Basic )" + base64(std::string("alice:") + kPassword, false) + R"("})"},
      {"the document itself", R"({"message":"echo )" + std::string(kDocument).substr(1, 40) + R"("})"},
  };
}

// Every form of kPassword that must not be left in a text.
std::vector<std::string> forbidden() {
  return {kPassword, "\\u003c\\u0026", "\\u003C\\u0026", "\\\\u003c", base64(kDocument, true).substr(0, 40),
          base64(kDocument, false).substr(0, 40), base64(std::string("alice:") + kPassword, false).substr(4, 20),
          "-end"};
}

Image::Credentials login() {
  Image::Credentials credentials;
  credentials.username = "alice";
  credentials.password = kPassword;
  return credentials;
}

class RegistryLogin : public ::testing::Test {
 protected:
  RegistryLogin() : engine_(new FakeEngine(VAZTEST_FAKE_SOCKET)) {}
  std::unique_ptr<FakeEngine> engine_;
};

TEST_F(RegistryLogin, EveryEchoedFormOfThePasswordIsRedacted) {
  vaztest::LogCapture log;
  for (const Echo& echo : echoes()) {
    SCOPED_TRACE(echo.what);
    engine_->expect(Reply::with_status(500, echo.body));
    DockerError error;
    Image::pull("127.0.0.1:5000/", Image::Name("app", "1"), login(), Image::Progress(), error);
    EXPECT_EQ(error.code, 500);
    EXPECT_NE(error.message.find("***"), std::string::npos) << error.message;
    for (const std::string& form : forbidden()) {
      EXPECT_EQ(error.message.find(form), std::string::npos) << form << " in " << error.message;
    }
  }
  // The same inside the stream, where the record takes the event's text.
  engine_->expect(Reply::chunked(
      200, {R"({"errorDetail":{"message":"x"},"error":"denied q\"\u003c\u0026\n\\\u00fc\ud83d\ude00-end"})" "\r\n"}));
  DockerError error;
  Image::pull("127.0.0.1:5000/", Image::Name("app", "1"), login(), Image::Progress(), error);
  EXPECT_EQ(error.code, 500);
  EXPECT_EQ(error.message, "denied ***");
  for (const std::string& line : log.lines()) {
    for (const std::string& form : forbidden()) EXPECT_EQ(line.find(form), std::string::npos) << line;
  }
}

TEST_F(RegistryLogin, ALoginThatIsNotUtf8IsRefusedBeforeAnythingIsSent) {
  Image::Credentials latin1 = login();
  latin1.password = "gr\xfc\xdf-dich";  // Latin-1 "grüß-dich"
  Image::Credentials user = login();
  user.username = "j\xf6rg";
  for (const Image::Credentials& credentials : {latin1, user}) {
    DockerError error;
    Image::pull("127.0.0.1:5000/", Image::Name("app", "1"), credentials, Image::Progress(), error);
    EXPECT_EQ(error.code, 599);
    EXPECT_EQ(error.message,
              "the registry login is not valid UTF-8 text, which the Docker Engine cannot pass on unchanged: "
              "nothing was sent");
  }
  EXPECT_TRUE(engine_->requests().empty());
}

// Counts the places in the process's writable memory that hold needle,
// which is kept XORed with 0x5a so that the scan does not find itself.
int copies_in_memory(const std::string& needle_xored) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  int copies = 0;
  while (std::getline(maps, line)) {
    unsigned long start = 0;
    unsigned long end = 0;
    char permissions[8] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %7s", &start, &end, permissions) != 3) continue;
    if (permissions[0] != 'r' || permissions[1] != 'w') continue;
    const unsigned char* memory = reinterpret_cast<const unsigned char*>(start);
    const std::size_t size = end - start;
    const std::size_t length = needle_xored.size();
    for (std::size_t at = 0; at + length <= size; ++at) {
      if ((memory[at] ^ 0x5a) != static_cast<unsigned char>(needle_xored[0])) continue;
      std::size_t same = 1;
      while (same < length && (memory[at + same] ^ 0x5a) == static_cast<unsigned char>(needle_xored[same])) ++same;
      if (same == length) {
        std::fprintf(stderr, "a copy at %p in %s\n", static_cast<const void*>(memory + at), line.c_str());
        ++copies;
      }
    }
  }
  return copies;
}

void xor_in_place(std::string& text) {
  for (char& c : text) c = static_cast<char>(c ^ 0x5a);
}

// A child makes up its own password (never present in plain text before),
// pulls with it, once accepted and once refused with an echo, wipes its
// own copy as a caller should, and then looks for the password and the
// header's value anywhere in its writable memory.
TEST_F(RegistryLogin, NoCopyOfTheLoginIsLeftOnceThePullReturned) {
#ifdef __SANITIZE_ADDRESS__
  // AddressSanitizer keeps freed blocks in its quarantine and maps shadow
  // memory that no scan may read: the normal build runs this check.
  GTEST_SKIP() << "not meaningful under AddressSanitizer";
#endif
  engine_->expect(Reply::chunked(200, {R"({"status":"Status: Image is up to date"})" "\r\n"}));
  engine_->expect(Reply::with_status(401, R"({"message":"no"})"));
  vaztest::Child child([] {
    // "Zq7-unguessable-Kp3" XORed with 0x5a, turned back in its one buffer.
    std::string password;
    password.reserve(64);
    for (const char c : std::string("Zq7-unguessable-Kp3")) password += static_cast<char>(c ^ 0x5a);
    std::string needle = password;  // XORed
    xor_in_place(password);
    Image::Credentials credentials;
    credentials.username = "alice";
    credentials.password.reserve(64);
    credentials.password = password;
    explicit_bzero(&password[0], password.capacity());
    // The header's value, built in one buffer and XORed there at once.
    std::string document;
    document.reserve(128);
    document += "{\"password\":\"";
    document += credentials.password;
    document += "\",\"serveraddress\":\"127.0.0.1:5000\",\"username\":\"alice\"}";
    std::string header = base64(document, true);
    explicit_bzero(&document[0], document.capacity());
    xor_in_place(header);
    header.resize(40);

    DockerError first;
    Image::pull("127.0.0.1:5000/", Image::Name("app", "1"), credentials, Image::Progress(), first);
    DockerError second;
    Image::pull("127.0.0.1:5000/", Image::Name("app", "1"), credentials, Image::Progress(), second);
    explicit_bzero(&credentials.password[0], credentials.password.capacity());
    if (first.code != 0 || !first.message.empty() || second.code != 401) return 2;
    return copies_in_memory(needle) + copies_in_memory(header) == 0 ? 0 : 1;
  });
  EXPECT_EQ(child.wait(), 0) << "1: a copy of the login is left (its addresses are above); 2: a pull went wrong";
  ASSERT_EQ(engine_->requests().size(), 2u);
  EXPECT_NE(engine_->requests()[0].find("X-Registry-Auth: "), std::string::npos);
}

}  // namespace
