// Tag, push, history, search, save and load against the scripted fake
// engine: the exact requests (bodies included), how replies become
// records, and the failures a real engine rarely produces.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "support/fake_engine.h"
#include "support/log_capture.h"
#include "support/scratch.h"
#include "support/test_settings.h"
#include "vazivedereziv/image.h"

namespace {

using vaztest::Reply;
typedef std::vector<std::string> Texts;
// The running totals a progress callback was given, in the order of its calls.
typedef std::vector<uint64_t> Totals;

// The request as sent, its path after the API version: header lines after
// Host (they sort after it), then the empty body.
std::string request(const std::string& method, const std::string& target,
                    const std::string& headers = "") {
  // Each line in headers must bring its own "\r\n", since the text is pasted between the Host and
  // Content-Length lines as it stands. Requests that carry a body need their text built elsewhere,
  // as the load test does.
  return method + " " + vaztest::kApiPrefix + target + " HTTP/1.1\r\nHost: localhost\r\n" + headers + "Content-Length: 0\r\n\r\n";
}

// An error filled with a marker. A call that succeeds must leave it alone, so the tests expect 777
// afterwards. In the push failures it also proves that a code of 0 was really written and is not
// just the initial value.
DockerError untouched() {
  DockerError error;
  error.code = 777;
  error.message = "untouched";
  return error;
}

// The names in a folder, sorted, one a line.
std::string entries_in(const std::string& folder) {
  // readdir() gives names in no fixed order, hence the sort below. A folder that cannot be opened
  // gives the same empty text as an empty one.
  std::vector<std::string> names;
  if (DIR* listing = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(listing);
  }
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) text += name + "\n";
  return text;
}

// A JSON line of the engine's progress streams.
std::string line(const std::string& json) { return json + "\r\n"; }

// gtest builds a new fixture for each test, so each starts with its own engine and an empty
// folder. A test queues replies with expect() before making the calls that use them, then compares
// requests() with the texts it expects, in the order sent.
class ImageTransfer : public ::testing::Test {
 protected:
  ImageTransfer() : engine(VAZTEST_FAKE_SOCKET) {
    std::string pattern = vaztest::run_folder() + "/image-transfer-XXXXXX";
    // mkdtemp() writes the chosen name over the X characters in place, so it needs the string's
    // own buffer; dir is copied only afterwards.
    EXPECT_NE(nullptr, mkdtemp(&pattern[0]));
    dir = pattern;
  }
  // Runs even when an ASSERT has left the test early, so the scratch folder goes in that case too.
  ~ImageTransfer() override { vaztest::remove_scratch(dir); }

  // Binary mode keeps the bytes as they are. A file that cannot be opened reads as empty text.
  static std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void write_file(const std::string& path, const std::string& bytes) {
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before the next call reads it. Earlier content is replaced.
    std::ofstream(path, std::ios::binary) << bytes;
  }

  vaztest::FakeEngine engine;
  std::string dir;
};

// ---------------------------------------------------------------- tag

TEST_F(ImageTransfer, TagSendsSourceAndTarget) {
  struct Case {
    std::string source;
    Image::Name target;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"busybox:latest", Image::Name("127.0.0.1:5000/app", "v1"),
       "/images/busybox:latest/tag?repo=127.0.0.1%3a5000%2fapp&tag=v1"},
      // No tag: "latest", as the docker command takes it.
      {"sha256:0123", Image::Name("app", ""), "/images/sha256:0123/tag?repo=app&tag=latest"},
      {"a?b", Image::Name("x", "t#1"), "/images/a%3fb/tag?repo=x&tag=t%231"},
  };
  for (const Case& c : cases) {
    engine.expect(Reply::with_status(201));
    DockerError error = untouched();
    EXPECT_TRUE(Image::tag(c.source, c.target, error));
    EXPECT_EQ(777, error.code);
  }
  const std::string missing = R"({"message":"No such image: nothing:1"})";
  engine.expect(Reply::with_status(404, missing));
  DockerError error;
  EXPECT_FALSE(Image::tag("nothing:1", Image::Name("a", "b"), error));
  EXPECT_EQ(404, error.code);
  // For a refusal by HTTP status the engine's body becomes the message whole, JSON included.
  // Errors inside a stream, further down, give only their text.
  EXPECT_EQ(missing, error.message);

  const Texts sent = engine.requests();
  // Stops here on a wrong count, because the loop below indexes sent. The extra one is the refused
  // request.
  ASSERT_EQ(cases.size() + 1, sent.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(request("POST", cases[i].path), sent[i]);
}

// ---------------------------------------------------------------- push

// A push of two layers as Docker streams it: one pushed, one the registry
// had.
Texts push_stream() {
  // Layer "a" goes from 512 to 2048 of 3000 bytes and is then marked pushed; layer "b" never has a
  // byte count. The digest appears twice, in a status line and in the "aux" member, with the same
  // value.
  return {
      line(R"({"status":"The push refers to repository [127.0.0.1:5000/app]"})"),
      line(R"({"status":"Preparing","progressDetail":{},"id":"a"})"),
      line(R"({"status":"Preparing","progressDetail":{},"id":"b"})"),
      line(R"({"status":"Pushing","progressDetail":{"current":512,"total":3000},"progress":"[>  ]","id":"a"})"),
      line(R"({"status":"Layer already exists","progressDetail":{},"id":"b"})"),
      line(R"({"status":"Pushing","progressDetail":{"current":2048,"total":3000},"id":"a"})"),
      line(R"({"status":"Pushed","progressDetail":{},"id":"a"})"),
      line(R"({"status":"v1: digest: sha256:00ff size: 739"})"),
      line(R"({"progressDetail":{},"aux":{"Tag":"v1","Digest":"sha256:00ff","Size":739}})"),
  };
}

// Two pushes, one with full progress and one with almost none, show which parts of the stream the
// report depends on.
TEST_F(ImageTransfer, PushReportsBytesAndDigest) {
  engine.expect(Reply::chunked(200, push_stream()));
  Totals totals;
  DockerError error = untouched();
  const boost::optional<Image::PushReport> report = Image::push(
      Image::Name("127.0.0.1:5000/app", "v1"),
      [&totals](uint64_t total) {
        // Returning true lets the push go on.
        totals.push_back(total);
        return true;
      },
      error);
  // The report is read through the optional below, so an empty one has to end the test here.
  ASSERT_TRUE(report) << error.message;
  EXPECT_EQ(777, error.code);
  // The pushed layer counts whole once pushed; the one the registry had,
  // nothing.
  EXPECT_EQ((Totals{512, 2048, 3000}), totals);
  // The same as the last total given to the callback. The "Pushed" line carries no numbers, so the
  // step from 2048 to 3000 uses the layer's total from an earlier line.
  EXPECT_EQ(3000u, report->bytes);
  EXPECT_EQ("sha256:00ff", report->digest);

  // Without a login the header still goes, empty ("{}"), and no tag means
  // "latest". Podman tells the digest in its status line only, and no
  // progress.
  engine.expect(Reply::chunked(200, {line(R"({"status":"The push refers to repository [app:latest]"})"),
                                     line(R"({"status":"latest: digest: sha256:aa size: 1"})")}));
  // This overload takes no error, and an empty Progress means that nobody is called.
  const boost::optional<Image::PushReport> quiet = Image::push(Image::Name("app", ""), Image::Progress());
  ASSERT_TRUE(quiet);
  EXPECT_EQ("sha256:aa", quiet->digest);
  EXPECT_EQ(0u, quiet->bytes);
  const Texts sent = engine.requests();
  ASSERT_EQ(2u, sent.size());
  // In a push the repository is part of the path, so its colon and slash stay unescaped, unlike in
  // the query of a tag request. The tag goes into the query.
  EXPECT_EQ(request("POST", "/images/127.0.0.1:5000/app/push?tag=v1", "X-Registry-Auth: e30=\r\n"), sent[0]);
  EXPECT_EQ(request("POST", "/images/app/push?tag=latest", "X-Registry-Auth: e30=\r\n"), sent[1]);
}

TEST_F(ImageTransfer, PushFailures) {
  struct Case {
    const char* label;
    Reply reply;
    uint16_t code;
    std::string message;
  };
  // Three stages, three kinds of code: a refusal keeps the HTTP status, an error line within a 200
  // stream is reported as 500, and a lost connection as 0, since no status tells of it.
  const std::vector<Case> cases = {
      {"refused before the stream", Reply::with_status(404, R"({"message":"No such image: app:v1"})"), 404,
       R"({"message":"No such image: app:v1"})"},
      // After its 200 the engine can only tell inside the stream.
      {"error inside the stream",
       Reply::chunked(200, {line(R"({"status":"Pushing","progressDetail":{"current":1,"total":9},"id":"a"})"),
                            line(R"({"errorDetail":{"message":"unauthorized: authentication required"},)"
                                 R"("error":"unauthorized: authentication required"})")}),
       500, "unauthorized: authentication required"},
      {"cut", Reply::chunked(200, push_stream()).close_after(200), 0,
       "connection to the engine lost during the push"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    engine.expect(c.reply);
    DockerError error = untouched();
    EXPECT_FALSE(Image::push(Image::Name("app", "v1"), Image::Progress(), error));
    EXPECT_EQ(c.code, error.code);
    EXPECT_EQ(c.message, error.message);
  }
  // A callback that says stop stops the push.
  engine.expect(Reply::chunked(200, push_stream()));
  DockerError error;
  // The callback refuses at its first report, 512 bytes, well before the stream ends. The engine
  // has said nothing wrong, so the code is 599, used here for failures found on this side.
  EXPECT_FALSE(Image::push(Image::Name("app", "v1"), [](uint64_t) { return false; }, error));
  EXPECT_EQ(599, error.code);
  EXPECT_EQ("push stopped by the progress callback", error.message);
}

TEST_F(ImageTransfer, PushWithCredentialsSendsThemInTheHeaderOnly) {
  // Must exist before the push so that lines logged during it are caught.
  vaztest::LogCapture log;
  Image::Credentials credentials;
  credentials.username = "vaz";
  credentials.password = "s3cret-Pw";
  // An engine that echoes the password is scrubbed.
  engine.expect(Reply::chunked(
      200, {line(R"({"errorDetail":{"message":"login vaz:s3cret-Pw refused"},"error":"login vaz:s3cret-Pw refused"})")}));
  DockerError error;
  EXPECT_FALSE(Image::push(Image::Name("127.0.0.1:5000/app", "v1"), credentials, Image::Progress(), error));
  EXPECT_EQ(500, error.code);
  // Only the password is replaced; the user name and the rest of the engine's text stay readable.
  EXPECT_EQ("login vaz:*** refused", error.message);
  // Looks for the first part of the password only, so a cut copy in the log would be found as
  // well.
  for (const std::string& text : log.texts()) EXPECT_EQ(std::string::npos, text.find("s3cret")) << text;

  const Texts sent = engine.requests();
  ASSERT_EQ(1u, sent.size());
  // base64url of {"password":"s3cret-Pw","serveraddress":"127.0.0.1:5000","username":"vaz"}
  EXPECT_EQ(request("POST", "/images/127.0.0.1:5000/app/push?tag=v1",
                    "X-Registry-Auth: eyJwYXNzd29yZCI6InMzY3JldC1QdyIsInNlcnZlcmFkZHJlc3MiOiIxMjcuMC4wLjE6NTAwMCIsInVzZXJuYW1lIjoidmF6In0=\r\n"),
            sent[0]);
}

// ---------------------------------------------------------------- history

TEST_F(ImageTransfer, HistoryReadsEveryLayer) {
  // The second layer has the odd values of a real history: "<missing>" for an id, null for Tags
  // and a size of 0. It has to become an ordinary entry, not be skipped.
  engine.expect(Reply::with_status(200, R"([
    {"Id":"sha256:top","Created":1700000000,"CreatedBy":"/bin/sh -c echo 2","Tags":["app:1"],"Size":12,"Comment":"two"},
    {"Id":"<missing>","Created":1600000000,"CreatedBy":"","Tags":null,"Size":0,"Comment":""}])"));
  DockerError error = untouched();
  const std::vector<Image::HistoryEntry> layers = Image::history("app:1", error);
  ASSERT_EQ(2u, layers.size());
  EXPECT_EQ(777, error.code);
  EXPECT_EQ("sha256:top", layers[0].id);
  // History gives its times as whole seconds since 1970, unlike the image document, which gives
  // them as text.
  EXPECT_EQ(boost::posix_time::from_time_t(1700000000), layers[0].created);
  EXPECT_EQ("/bin/sh -c echo 2", layers[0].created_by);
  EXPECT_EQ(Texts{"app:1"}, layers[0].tags);
  EXPECT_EQ(12u, layers[0].size);
  EXPECT_EQ("two", layers[0].comment);
  EXPECT_EQ("<missing>", layers[1].id);
  EXPECT_TRUE(layers[1].tags.empty());
  // Written back, the time takes the text form with six fraction digits, even though the source
  // had whole seconds.
  EXPECT_EQ("2023-11-14T22:13:20.000000Z", layers[0].to_json()["Created"].asString());

  // An object in place of the list, an entry that is not an object, and Tags that is not a list.
  // One bad entry is enough to refuse the whole answer.
  for (const char* body : {R"({"Id":"x"})", R"([1])", R"([{"Tags":"a"}])"}) {
    engine.expect(Reply::with_status(200, body));
    DockerError refused;
    EXPECT_TRUE(Image::history("app:1", refused).empty()) << body;
    // The reply was a 200, so the code cannot be the engine's. It also tells a refused answer from
    // a history with no layers, as both return an empty list.
    EXPECT_EQ(599, refused.code) << body;
  }
  const Texts sent = engine.requests();
  EXPECT_EQ(request("GET", "/images/app:1/history"), sent[0]);
}

// ---------------------------------------------------------------- search

TEST_F(ImageTransfer, SearchSendsTermLimitAndFilters) {
  engine.expect(Reply::with_status(200, R"([
    {"name":"busybox","description":"Busybox base image.","star_count":3000,"is_official":true,"is_automated":false},
    {"name":"user/busybox","description":"","star_count":2,"is_official":false,"is_automated":true}])"));
  Image::SearchOptions options;
  options.limit = 5;
  // A filter maps a name to a list of values. Together the two are sent as one JSON object,
  // {"is-official":["true"],"stars":["3"]}, with every brace, quote, bracket, colon and comma
  // escaped.
  options.filters["is-official"] = {"true"};
  options.filters["stars"] = {"3"};
  DockerError error = untouched();
  const std::vector<Image::SearchResult> results = Image::search("busy box", options, error);
  ASSERT_EQ(2u, results.size());
  EXPECT_EQ(777, error.code);
  EXPECT_EQ("busybox", results[0].name);
  EXPECT_EQ("Busybox base image.", results[0].description);
  EXPECT_EQ(3000u, results[0].stars);
  EXPECT_TRUE(results[0].official);
  EXPECT_FALSE(results[0].automated);
  EXPECT_TRUE(results[1].automated);

  // No limit and no filters: neither is sent. Podman answers in its own
  // API's member names.
  engine.expect(Reply::with_status(200, R"([{"Index":"127.0.0.1:5000","Name":"127.0.0.1:5000/app",)"
                                        R"("Description":"d","Stars":4,"Official":"[OK]","Automated":"","Tag":""}])"));
  // The overload without options or error, which sends just the term.
  const std::vector<Image::SearchResult> podman = Image::search("app");
  ASSERT_EQ(1u, podman.size());
  EXPECT_EQ("127.0.0.1:5000/app", podman[0].name);
  EXPECT_EQ("d", podman[0].description);
  EXPECT_EQ(4u, podman[0].stars);
  // Podman gives text where Docker gives a boolean: "[OK]" counts as true and "" as false.
  EXPECT_TRUE(podman[0].official);
  EXPECT_FALSE(podman[0].automated);
  // A registry that does not serve search: the engine's status and text.
  const std::string refused = R"({"message":"Unexpected status code 404"})";
  engine.expect(Reply::with_status(500, refused));
  DockerError failed;
  // An empty list is also a valid search result, so the error is what shows that this one failed.
  EXPECT_TRUE(Image::search("127.0.0.1:5000/app", Image::SearchOptions(), failed).empty());
  EXPECT_EQ(500, failed.code);
  EXPECT_EQ(refused, failed.message);

  const Texts sent = engine.requests();
  ASSERT_EQ(3u, sent.size());
  // The parameters come in alphabetical order, not in the order the options were set, and a space
  // is written as %20 and not as "+".
  EXPECT_EQ(request("GET",
                    "/images/search?filters=%7b%22is-official%22%3a%5b%22true%22%5d%2c%22stars%22%3a%5b%223%22%5d%7d"
                    "&limit=5&term=busy%20box"),
            sent[0]);
  EXPECT_EQ(request("GET", "/images/search?term=app"), sent[1]);
  // The term is sent whole: a registry's address in front of the name is not split off.
  EXPECT_EQ(request("GET", "/images/search?term=127.0.0.1%3a5000%2fapp"), sent[2]);
}

// ---------------------------------------------------------------- save

// A body of 300 kB in pieces, so that the save sees many of them.
std::string archive_bytes() {
  std::string bytes;
  // The numbered lines make every stretch of the body different, so a lost, repeated or swapped
  // piece changes the comparison. The loop stops after the line that passes the limit: the last
  // number is 19444 and the size 300010 bytes, the same on each call.
  for (int i = 0; bytes.size() < 300000; ++i) bytes += "tar block " + std::to_string(i) + "\n";
  return bytes;
}

TEST_F(ImageTransfer, SaveStreamsTheArchiveToTheFile) {
  const std::string bytes = archive_bytes();
  engine.expect(Reply::with_status(200, bytes, "application/x-tar").in_pieces(70000));
  const std::string path = dir + "/images.tar";
  Totals totals;
  DockerError error = untouched();
  EXPECT_TRUE(Image::save_archive({"busybox:latest", "app@sha256:00"}, path,
                                  [&totals](uint64_t total) {
                                    totals.push_back(total);
                                    return true;
                                  },
                                  error));
  EXPECT_EQ(777, error.code);
  EXPECT_EQ(bytes, read_file(path));
  ASSERT_FALSE(totals.empty());
  // The totals are cumulative, so the last one is the full size. How many reports come depends on
  // how the reads fall, so the test checks only their order and their end.
  EXPECT_EQ(bytes.size(), totals.back());
  EXPECT_TRUE(std::is_sorted(totals.begin(), totals.end()));

  const Texts sent = engine.requests();
  ASSERT_EQ(1u, sent.size());
  // Each image gets its own "names" parameter, in the order given, and a digest reference goes
  // through with its "@" and ":" escaped.
  EXPECT_EQ(request("GET", "/images/get?names=busybox%3alatest&names=app%40sha256%3a00"), sent[0]);
}

TEST_F(ImageTransfer, FailedSaveLeavesThePathAsItWas) {
  struct Case {
    const char* label;
    Reply reply;
    uint16_t code;
    std::string message;
  };
  const std::string bytes = archive_bytes();
  const std::vector<Case> cases = {
      {"unknown image", Reply::with_status(404, R"({"message":"No such image: nothing:1"})"), 404,
       R"({"message":"No such image: nothing:1"})"},
      {"cut midway", Reply::with_status(200, bytes, "application/x-tar").close_after(100000), 0,
       "the Docker Engine closed the stream before its end"},
  };
  const std::string path = dir + "/kept.tar";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Written anew for each case, so damage done by one cannot pass into the next.
    write_file(path, "what was there");
    engine.expect(c.reply);
    DockerError error;
    EXPECT_FALSE(Image::save_archive({"nothing:1"}, path, Image::Progress(), error));
    EXPECT_EQ(c.code, error.code);
    EXPECT_EQ(c.message, error.message);
    // In the cut case a good part of the archive has already arrived by the time of the failure.
    // The old content can survive only if the new bytes do not go straight into this file.
    EXPECT_EQ("what was there", read_file(path));
    // No partial file left beside it.
    EXPECT_EQ("kept.tar\n", entries_in(dir));
  }
  // A folder that cannot take the file: nothing is asked of the engine.
  DockerError error;
  EXPECT_FALSE(Image::save_archive({"a"}, dir + "/no/such/folder.tar", Image::Progress(), error));
  EXPECT_EQ(599, error.code);
  // Only the system's reason is looked for, as the rest of the message is left open.
  EXPECT_NE(std::string::npos, error.message.find("No such file or directory")) << error.message;
  // An empty list of images is refused before anything else. The error still holds the previous
  // failure, so the message must be replaced.
  EXPECT_FALSE(Image::save_archive({}, path, Image::Progress(), error));
  EXPECT_EQ("no image to save", error.message);
  // One request for each case in the table and none for the last two calls, which proves that both
  // were stopped before reaching the engine.
  EXPECT_EQ(cases.size(), engine.requests().size());
}

TEST_F(ImageTransfer, SaveToADescriptorThatFailsStops) {
  engine.expect(Reply::with_status(200, archive_bytes(), "application/x-tar").in_pieces(70000));
  // /dev/full takes no byte.
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_NE(-1, full);
  DockerError error;
  // This overload writes to an open descriptor, so there is no old file to keep. The test opened
  // the descriptor and closes it itself after the call.
  EXPECT_FALSE(Image::save_archive({"busybox"}, full, Image::Progress(), error));
  close(full);
  EXPECT_EQ(599, error.code);
  // The text after the colon is the system's message for the failed write, here the one for a full
  // device.
  EXPECT_EQ("the archive could not be written: No space left on device", error.message);
}

// ---------------------------------------------------------------- load

// The request body as chunked framing of pieces of at most 64 KiB.
std::string chunked_body(const std::string& bytes) {
  // Must cut the body exactly as the client does, since whole request texts are compared. For the
  // 300010 bytes of archive_bytes() that gives four chunks headed "10000", which is 65536 in hex,
  // and a last one of 37866 bytes headed "93ea".
  std::string text;
  for (std::size_t at = 0; at < bytes.size(); at += 65536) {
    const std::string piece = bytes.substr(at, 65536);
    // Room for 16 hex digits, the line end and the closing null, 19 characters at most.
    char size[24];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    text += size + piece + "\r\n";
  }
  // A chunk of size zero ends the body. Empty input gives this alone, because the loop never runs.
  return text + "0\r\n\r\n";
}

// One layer reported twice, then two result lines. The "\n" in those is an escape within the JSON
// string, so it is part of the value and has to be trimmed by the reader.
Texts load_stream() {
  return {
      line(R"({"status":"Loading layer","progressDetail":{"current":32768,"total":70000},"id":"aa"})"),
      line(R"({"status":"Loading layer","progressDetail":{"current":70000,"total":70000},"id":"aa"})"),
      line(R"({"stream":"Loaded image: busybox:latest\n"})"),
      line(R"({"stream":"Loaded image ID: sha256:00ff\n"})"),
  };
}

TEST_F(ImageTransfer, LoadSendsTheFileInChunksAndReportsTheEngineLines) {
  const std::string bytes = archive_bytes();
  const std::string path = dir + "/in.tar";
  write_file(path, bytes);
  engine.expect(Reply::chunked(200, load_stream()));
  Totals totals;
  DockerError error = untouched();
  const boost::optional<Texts> loaded = Image::load_archive(path,
                                                            [&totals](uint64_t total) {
                                                              totals.push_back(total);
                                                              return true;
                                                            },
                                                            error);
  ASSERT_TRUE(loaded) << error.message;
  EXPECT_EQ(777, error.code);
  // Only the "stream" lines are returned, in order and without their line ends; the progress lines
  // go to the callback.
  EXPECT_EQ((Texts{"Loaded image: busybox:latest", "Loaded image ID: sha256:00ff"}), *loaded);
  // These are the engine's own figures for the layer, not a count of the bytes sent: the file is
  // 300010 bytes long, yet the last total is 70000.
  EXPECT_EQ((Totals{32768, 70000}), totals);

  const Texts sent = engine.requests();
  ASSERT_EQ(1u, sent.size());
  // Written out here because request() always ends in "Content-Length: 0", while a chunked body
  // has no length header. Content-Type stands before Host, as the header lines are sorted.
  EXPECT_EQ("POST " + std::string(vaztest::kApiPrefix) + "/images/load?quiet=0 HTTP/1.1\r\nContent-Type: application/x-tar\r\nHost: localhost\r\n"
            "Transfer-Encoding: chunked\r\n\r\n" +
                chunked_body(bytes),
            sent[0]);
  // The file is left as it was.
  EXPECT_EQ(bytes, read_file(path));
}

TEST_F(ImageTransfer, LoadFailures) {
  struct Case {
    const char* label;
    Reply reply;
    uint16_t code;
    std::string message;
  };
  // The codes follow the same pattern as for a push. The case with nothing loaded is a stream that
  // ends properly but whose one line is empty once trimmed; without a result line the load counts
  // as failed, with 599.
  const std::vector<Case> cases = {
      {"refused at once", Reply::with_status(500, R"({"message":"unexpected EOF"})"), 500,
       R"({"message":"unexpected EOF"})"},
      // Docker tells of a cut archive inside its 200 stream.
      {"error inside the stream",
       Reply::chunked(200, {line(R"({"errorDetail":{"message":"unexpected EOF"},"error":"unexpected EOF"})")}), 500,
       "unexpected EOF"},
      {"nothing loaded", Reply::chunked(200, {line(R"({"stream":"\n"})")}), 599,
       "the engine loaded no image from the archive"},
      {"cut", Reply::chunked(200, load_stream()).close_after(120), 0,
       "connection to the engine lost during the load"},
  };
  const std::string path = dir + "/in.tar";
  // Written once for all the cases, since a load leaves the file unchanged.
  write_file(path, archive_bytes());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    engine.expect(c.reply);
    DockerError error;
    EXPECT_FALSE(Image::load_archive(path, Image::Progress(), error));
    EXPECT_EQ(c.code, error.code);
    EXPECT_EQ(c.message, error.message);
  }
  // A file that is not there, and a descriptor that cannot be read.
  DockerError error;
  // No reply is queued for this call, because the file has to be opened before the engine is asked
  // for anything.
  EXPECT_FALSE(Image::load_archive(dir + "/none.tar", Image::Progress(), error));
  EXPECT_EQ(599, error.code);
  EXPECT_EQ("cannot open " + dir + "/none.tar: No such file or directory", error.message);
  // A folder can be opened for reading, but read() on it fails. The fault therefore shows only
  // when the body is being read, and a reply is queued this time.
  const int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  engine.expect(Reply::chunked(200, load_stream()));
  EXPECT_FALSE(Image::load_archive(folder, Image::Progress(), error));
  close(folder);
  EXPECT_EQ(599, error.code);
  // The error was already filled by the call before, with the same code, so it is the message that
  // proves this failure was reported anew.
  EXPECT_EQ("the request body could not be read: Is a directory", error.message);
}

}  // namespace
