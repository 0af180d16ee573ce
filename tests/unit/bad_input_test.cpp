// Bad input from callers: names holding blanks, "/", "?", "#", "%", CR, LF
// and NUL, profile names that reach out of the profile directory, header
// lines and paths with line breaks, and profiles of megabytes.
//
// | input                                        | outcome                                   |
// |----------------------------------------------|-------------------------------------------|
// | container name with any of those bytes       | refused (599) before any request; as a    |
// |                                              | rename's new name one query value         |
// | image repository and tag with those bytes    | one well-formed request line; the name    |
// |                                              | decodes back exactly                      |
// | profile name with "/" or NUL                 | no file touched: load empty, save false,  |
// |                                              | remove nothing, lookups empty             |
// | profile name "." or ".."                     | a file inside the profile directory only  |
// | profile name longer than a file name         | save false, nothing left behind           |
// | profile file or engine naming a profile      | save false; nothing outside the directory |
// | "../x"                                       |                                           |
// | CR or LF in a caller's path, header name or  | render gives ""; send fails at once with  |
// | header value                                 | code 0; nothing reaches the engine        |
// | profile with megabytes of environment        | saves and loads whole; its creation       |
// |                                              | request carries it with the right length  |

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "support/fake_engine.h"
#include "support/log_capture.h"
#include "support/profile_dir.h"
#include "vazivedereziv/connection.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/http_request.h"
#include "vazivedereziv/image.h"
#include "vazivedereziv/message.h"
#include "vazivedereziv/profile.h"

namespace {

using vaztest::FakeEngine;
using vaztest::Reply;

std::string bytes(const char* text, size_t length) { return std::string(text, length); }

// Names with every byte that could change a request line or a path.
const std::vector<std::string>& bad_names() {
  static const std::vector<std::string> kNames = {
      "we b", "a/b", "../../etc", "a?b=c", "a#top", "100%", "%2e%2e", "a\rb", "a\nb",
      "x\r\nHost: evil.example\r\n\r\nGET /containers/json", bytes("a\0b", 3), " ", "?",
  };
  return kNames;
}

// Whether name may be a profile file's name (the store refuses the rest).
bool can_be_profile(const std::string& name) {
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string printable(const std::string& text) {
  std::string out;
  for (const unsigned char byte : text) {
    if (std::isprint(byte)) {
      out += static_cast<char>(byte);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    }
  }
  return out;
}

std::string percent_decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(text[i + 1]) &&
        std::isxdigit(text[i + 2])) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// One request as the fake engine received it, taken apart.
struct Request {
  std::string method;
  std::string path;                           // percent-encoded, as sent
  std::map<std::string, std::string> query;   // decoded
  std::map<std::string, std::string> headers;
  std::string body;
};

// Parses request strictly: one request line of printable ASCII without
// blanks in its target, header lines of the known names only, the length
// line matching the body. Fails the test (and returns false) otherwise.
bool parse_request(const std::string& bytes, Request& request) {
  const size_t end_of_head = bytes.find("\r\n\r\n");
  if (end_of_head == std::string::npos) {
    ADD_FAILURE() << "no end of head in " << printable(bytes);
    return false;
  }
  const std::string head = bytes.substr(0, end_of_head + 2);
  request.body = bytes.substr(end_of_head + 4);
  std::vector<std::string> lines;
  for (size_t at = 0; at < head.size();) {
    const size_t crlf = head.find("\r\n", at);
    lines.push_back(head.substr(at, crlf - at));
    at = crlf + 2;
  }
  for (const std::string& line : lines) {
    for (const unsigned char byte : line) {
      if (byte < 0x20 || byte > 0x7e) {
        ADD_FAILURE() << "byte " << static_cast<int>(byte) << " in line " << printable(line);
        return false;
      }
    }
  }
  const std::string& line = lines[0];
  const size_t first_blank = line.find(' ');
  const size_t last_blank = line.rfind(' ');
  if (first_blank == last_blank || line.substr(last_blank) != " HTTP/1.1") {
    ADD_FAILURE() << "request line " << printable(line);
    return false;
  }
  request.method = line.substr(0, first_blank);
  const std::string target = line.substr(first_blank + 1, last_blank - first_blank - 1);
  EXPECT_TRUE(request.method == "GET" || request.method == "POST" || request.method == "DELETE")
      << line;
  EXPECT_EQ(std::string::npos, target.find('#')) << line;
  EXPECT_EQ('/', target[0]) << line;
  // Every path carries the API version; the cases look at what follows it.
  const std::string prefix = vaztest::kApiPrefix;
  EXPECT_EQ(0u, target.compare(0, prefix.size(), prefix)) << line;
  const size_t question = target.find('?');
  request.path = target.compare(0, prefix.size(), prefix) == 0 ? target.substr(prefix.size(), question - prefix.size())
                                                                : target.substr(0, question);
  if (question != std::string::npos) {
    std::string rest = target.substr(question + 1);
    EXPECT_EQ(std::string::npos, rest.find('?')) << line;
    for (size_t at = 0; at <= rest.size();) {
      size_t amp = rest.find('&', at);
      if (amp == std::string::npos) amp = rest.size();
      const std::string pair = rest.substr(at, amp - at);
      const size_t equals = pair.find('=');
      EXPECT_NE(std::string::npos, equals) << line;
      request.query[percent_decode(pair.substr(0, equals))] = percent_decode(pair.substr(equals + 1));
      at = amp + 1;
    }
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t colon = lines[i].find(": ");
    EXPECT_NE(std::string::npos, colon) << printable(lines[i]);
    const std::string name = lines[i].substr(0, colon);
    EXPECT_TRUE(name == "Host" || name == "Content-Length" || name == "Content-Type")
        << "header line " << printable(lines[i]);
    EXPECT_EQ(0u, request.headers.count(name)) << "twice: " << name;
    request.headers[name] = lines[i].substr(colon + 2);
  }
  EXPECT_EQ(std::to_string(request.body.size()), request.headers["Content-Length"]);
  return true;
}

// The decoded path segments after prefix ("/containers/").
std::vector<std::string> segments_after(const std::string& path, const std::string& prefix) {
  std::vector<std::string> segments;
  EXPECT_EQ(0u, path.compare(0, prefix.size(), prefix)) << path;
  std::string rest = path.substr(prefix.size());
  for (size_t at = 0; at <= rest.size();) {
    size_t slash = rest.find('/', at);
    if (slash == std::string::npos) slash = rest.size();
    segments.push_back(percent_decode(rest.substr(at, slash - at)));
    at = slash + 1;
  }
  return segments;
}

// The entry names of directory, without "." and "..".
std::vector<std::string> list_directory(const std::string& directory) {
  std::vector<std::string> names;
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(listing);
  return names;
}

// The profile files (entries named *.config, of any kind) directly in
// directory, with size and modification time, so that a test sees one
// appear, vanish or change.
std::map<std::string, std::string> profile_files_in(const std::string& directory) {
  std::map<std::string, std::string> entries;
  for (const std::string& name : list_directory(directory)) {
    if (name.size() < 7 || name.compare(name.size() - 7, 7, ".config") != 0) continue;
    const std::string path = directory + "/" + name;
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) continue;
    entries[path] = std::to_string(status.st_size) + ":" + std::to_string(status.st_mtim.tv_sec) +
                    "." + std::to_string(status.st_mtim.tv_nsec);
  }
  return entries;
}

std::string profile_text(const std::string& name) {
  Json::Value value(Json::objectValue);
  value["id"] = "4f2c";
  value["image"] = "busybox:latest";
  value["name"] = name;
  return value.toStyledString();
}

// The fake copy's profile directory, and beside it (in its parent, the
// build's scratch folder) canary profile files that names reaching out of
// the directory would hit: "../x" from inside names one. Profile files in
// the parent and the grandparent must stay as they were. (The scratch
// folder also holds other tests' folders, which change meanwhile.)
class BadInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string directory = profiles.path();
    directory.pop_back();
    parent = directory.substr(0, directory.rfind('/'));
    grandparent = parent.substr(0, parent.rfind('/'));
    canary = parent + "/x.config";
    std::ofstream(canary) << profile_text("x");
    std::ofstream(parent + "/etc.config") << profile_text("etc");
    outside_before = outside();
  }

  void TearDown() override {
    EXPECT_EQ(outside_before, outside()) << "a profile file outside the profile directory changed";
    EXPECT_EQ(profile_text("x"), read_text(canary));
    unlink(canary.c_str());
    unlink((parent + "/etc.config").c_str());
  }

  std::map<std::string, std::string> outside() const {
    std::map<std::string, std::string> entries = profile_files_in(parent);
    const std::map<std::string, std::string> further = profile_files_in(grandparent);
    entries.insert(further.begin(), further.end());
    return entries;
  }

  static std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The requests since the last call, taken apart.
  std::vector<Request> requests() {
    const std::vector<std::string> all = engine.requests();
    std::vector<Request> parsed;
    for (size_t i = seen; i < all.size(); ++i) {
      Request request;
      if (parse_request(all[i], request)) parsed.push_back(request);
    }
    seen = all.size();
    return parsed;
  }

  vaztest::ProfileDir profiles;
  FakeEngine engine{VAZTEST_FAKE_SOCKET};
  std::string parent;
  std::string grandparent;
  std::string canary;
  std::map<std::string, std::string> outside_before;
  size_t seen = 0;
};

TEST_F(BadInputTest, ContainerNamesTheEngineCannotTakeSendNothing) {
  for (const std::string& name : bad_names()) {
    SCOPED_TRACE(printable(name));
    // Even a stored profile of that name does not make it a container name.
    if (can_be_profile(name)) profiles.write(name, profile_text(name));
    profiles.write("web", profile_text("web"));
    DockerError error;
    EXPECT_TRUE(Container::inspect(name, error).isNull());
    EXPECT_EQ(599, error.code);
    EXPECT_EQ("not a container name or id: \"" + name + "\"", error.message);
    DockerError stopping;
    Container::stop(name, stopping);
    EXPECT_EQ(599, stopping.code);
    // The new name of a rename travels as one query value.
    engine.expect(Reply::with_status(204));
    DockerError rename_error;
    Container::rename("web", name, rename_error);
    EXPECT_EQ(0, rename_error.code) << rename_error.message;

    const std::vector<Request> sent = requests();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ((std::vector<std::string>{"web", "rename"}), segments_after(sent[0].path, "/containers/"));
    EXPECT_EQ((std::map<std::string, std::string>{{"name", name}}), sent[0].query);
    for (const std::string& entry : profiles.entries()) {
      EXPECT_TRUE(entry == "web.config" || entry == name + ".config") << printable(entry);
    }
    if (can_be_profile(name)) unlink(profiles.file(name).c_str());
  }
}

TEST_F(BadInputTest, ImageNamesDecodeBackExactly) {
  for (const std::string& text : bad_names()) {
    SCOPED_TRACE(printable(text));
    const Image::Name name("repo" + text, "tag" + text);
    // The pull runs on a connection of its own: closing this one lets the
    // one-connection-at-a-time fake engine take it.
    engine.expect(Reply::with_status(404, "{\"message\":\"no such image\"}").then_close());
    DockerError error;
    EXPECT_FALSE(Image::load(name, error));
    EXPECT_EQ(404, error.code);
    engine.expect(Reply::with_status(404, "{\"message\":\"not found\"}"));
    Image::pull("mirror" + text + "/", name, nullptr, error);
    EXPECT_EQ(404, error.code);

    const std::vector<Request> sent = requests();
    ASSERT_EQ(2u, sent.size());
    const std::string reference = static_cast<std::string>(name);
    const std::string inspected = percent_decode(sent[0].path);
    EXPECT_EQ("/images/" + reference + "/json", inspected);
    EXPECT_EQ("/images/create", sent[1].path);
    EXPECT_EQ("mirror" + text + "/" + name.repository, sent[1].query.at("fromImage"));
    EXPECT_EQ(name.tag, sent[1].query.at("tag"));
  }
}

TEST_F(BadInputTest, ProfileNamesTouchNoFileOutsideTheDirectory) {
  const std::vector<std::string> refused = {"../x", "../../x", "/tmp/x", "a/b", "x/", "/",
                                            bytes("x\0", 2), bytes("\0", 1), bytes("x\0/../y", 7)};
  for (const std::string& name : refused) {
    SCOPED_TRACE(printable(name));
    EXPECT_FALSE(Profile::is_name(name));
    EXPECT_FALSE(Profile::load(name, false));
    EXPECT_FALSE(Profile::load(name, true));
    EXPECT_EQ("", Profile::name2id(name));
    EXPECT_EQ("", Profile::id2name(name));
    Profile profile;
    profile.name = name;
    profile.id = "4f2c";
    profile.image = "busybox:latest";
    EXPECT_FALSE(profile.save());
    profile.remove();
    EXPECT_TRUE(profiles.entries().empty()) << printable(profiles.entries()[0]);
  }
  // Names without "/" stay inside, however many dots they hold.
  for (const std::string& name : {std::string("."), std::string(".."), std::string("...")}) {
    Profile profile;
    profile.name = name;
    profile.id = "4f2c";
    profile.image = "busybox:latest";
    EXPECT_TRUE(profile.save()) << name;
  }
  EXPECT_EQ((std::vector<std::string>{"....config", "...config", "..config"}), profiles.entries());
}

TEST_F(BadInputTest, ProfileNameLongerThanAFileNameFailsCleanly) {
  Profile profile;
  profile.name = std::string(300, 'n');
  profile.id = "4f2c";
  profile.image = "busybox:latest";
  EXPECT_FALSE(profile.save());
  EXPECT_FALSE(Profile::load(profile.name, false));
  EXPECT_TRUE(profiles.entries().empty());
}

TEST_F(BadInputTest, NamesFromFilesAndFromTheEngineCannotLeadOutside) {
  // A profile file whose own name member reaches out.
  profiles.write("evil", profile_text("../x"));
  {
    const boost::shared_ptr<Profile> held = Profile::load("evil", true);
    ASSERT_TRUE(held);
    held->cmd = "overwritten";
    EXPECT_FALSE(held->save());
    EXPECT_EQ(profile_text("../x"), profiles.read("evil"));
    // remove goes by the file the profile was read from, not by its name.
    held->remove();
  }
  // (The fixture checks that the canary outside is as it was.)
  EXPECT_TRUE(profiles.entries().empty());
  profiles.write("evil", profile_text("../x"));

  // An engine that reports such a container name: the adopted profile
  // cannot be stored, and the command still goes to the engine.
  const std::string document = R"({"Id": "4f2c", "Name": "/../x", "Config": {"Env": []}})";
  engine.expect(Reply::with_status(200, document));
  engine.expect(Reply::with_status(204));
  DockerError error;
  Container::start("4f2c", error);
  EXPECT_EQ(0, error.code) << error.message;
  EXPECT_EQ((std::vector<std::string>{"evil.config"}), profiles.entries());
}

TEST_F(BadInputTest, LineBreaksInACallersRequestAreRefused) {
  struct Case {
    const char* what;
    HTTPRequest request;
  };
  std::vector<Case> cases(6);
  cases[0].what = "CR LF in a header value";
  cases[0].request.headers["X-Note"] = "a\r\nX-Injected: 1";
  cases[1].what = "LF in a header value";
  cases[1].request.headers["X-Note"] = "a\nb";
  cases[2].what = "CR in a header value";
  cases[2].request.headers["X-Note"] = "a\rb";
  cases[3].what = "CR LF in a header name";
  cases[3].request.headers["X-Note\r\nX-Injected"] = "1";
  cases[4].what = "CR LF in the path";
  cases[4].request.path = "/containers/json HTTP/1.1\r\nHost: evil\r\n\r\nGET /x";
  cases[5].what = "LF in the path";
  cases[5].request.path = "/containers/\njson";
  for (Case& item : cases) {
    SCOPED_TRACE(item.what);
    if (item.request.path.empty()) item.request.path = "/containers/json";
    for (const bool chunked : {false, true}) {
      item.request.chunked = chunked;
      EXPECT_EQ("", item.request.render());
    }
    vaztest::LogCapture log;
    Message reply;
    EXPECT_FALSE(Connection::Get().send(item.request.render(), reply));
    EXPECT_EQ(0, reply.parser.status_code);
    EXPECT_TRUE(log.has("Fail to send data to remote socket."));
  }
  EXPECT_TRUE(engine.requests().empty());

  // Blanks, colons and other printable text are the caller's business.
  HTTPRequest fine;
  fine.path = "/containers/json";
  fine.headers["X-Note"] = "a: b c";
  EXPECT_NE(std::string::npos, fine.render().find("\r\nX-Note: a: b c\r\n"));
}

TEST_F(BadInputTest, ProfileOfMegabytesSavesLoadsAndCreates) {
  Profile profile;
  profile.name = "huge";
  profile.id = "";
  profile.image = "busybox:latest";
  for (int i = 0; i < 64; ++i) {
    profile.env_variables["VAR_" + std::to_string(i)] = std::string(64 * 1024, 'a' + i % 26);
  }
  ASSERT_TRUE(profile.save());
  // The saved profile holds its file locked until it lets go.
  profile.locked_file.reset();
  EXPECT_GT(profiles.read("huge").size(), 4u << 20);
  const boost::shared_ptr<Profile> loaded = Profile::load("huge", false);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(profile.env_variables == loaded->env_variables);
  EXPECT_EQ((std::vector<std::string>{"", "huge"}), Profile::list(true));

  engine.expect(Reply::with_status(201, "{\"Id\": \"9e1d\"}"));
  engine.expect(Reply::with_status(200, "{\"Id\": \"9e1d\", \"Name\": \"/huge\"}"));
  DockerError error;
  const boost::shared_ptr<Container> created = Container::create(*loaded, error);
  ASSERT_TRUE(created) << error.code << " " << error.message;
  const std::vector<Request> sent = requests();
  ASSERT_EQ(2u, sent.size());
  Json::Value body;
  ASSERT_TRUE(Json::Reader().parse(sent[0].body, body, false));
  EXPECT_EQ(64u, body["Env"].size());
  EXPECT_EQ("VAR_0=" + std::string(64 * 1024, 'a'), body["Env"][0].asString());
}

}  // namespace
