// Network and volume operations against the scripted fake engine: the
// exact request lines and bodies, the records read from the engine's
// documents, and replies a real engine rarely gives (null lists, wrong
// shapes, refusals whose text must reach the caller).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "support/fake_engine.h"
#include "vazivedereziv/network.h"
#include "vazivedereziv/volume.h"

namespace {

using vaztest::FakeEngine;
using vaztest::Reply;
typedef std::vector<std::string> Texts;

// A recognisable starting value: an operation that succeeds must leave code 777 in place, while a
// failing one must overwrite both code and message. Without it, a stale or default error could
// pass for the expected one.
DockerError untouched() {
  DockerError error;
  error.code = 777;
  error.message = "untouched";
  return error;
}

// The request line of a request's bytes.
std::string line_of(const std::string& request) { return request.substr(0, request.find("\r\n")); }

// The body of a request's bytes.
std::string body_of(const std::string& request) {
  // The body starts 4 characters on, past the blank line's two line ends. When nothing follows the
  // blank line, substr starts exactly at the end and gives "", the same as when there is no blank
  // line.
  const std::string::size_type end = request.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : request.substr(end + 4);
}

bool has_json_type(const std::string& request) {
  // The line ends on both sides make this match one whole header line, not a longer value that
  // merely begins the same way.
  return request.find("\r\nContent-Type: application/json\r\n") != std::string::npos;
}

// Gives each test its own fake engine listening on the test socket and an error record in the
// untouched state. Tests queue replies with expect() before calling an operation, then read back
// the request, the result and error_.
class NetworkVolumeOps : public ::testing::Test {
 protected:
  NetworkVolumeOps() : engine_(new FakeEngine(VAZTEST_FAKE_SOCKET)), error_(untouched()) {}

  // The one request sent since the engine was made.
  std::string only_request() {
    // The count is a non-fatal check because ASSERT macros can't be used in a function that
    // returns a value. Hence the guard below: with no request sent, the caller compares against ""
    // instead of reading from an empty vector.
    const Texts sent = engine_->requests();
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? std::string() : sent.back();
  }

  // Held by pointer so that the table tests can replace the engine between cases.
  std::unique_ptr<FakeEngine> engine_;
  DockerError error_;
};

// --------------------------------------------------------------- requests

// Each operation's request: line and body, with the reply that it accepts.
TEST_F(NetworkVolumeOps, EachOperationSendsItsRequest) {
  struct Case {
    const char* what;
    // Returns true when the operation gave its successful result. The lambdas capture the options
    // and error_ by reference, so they see error_ as it was reset just before each call.
    std::function<bool()> call;
    Reply reply;
    std::string line;
    std::string body;  // "" for none
  };
  Network::CreateOptions network;
  network.name = "app";
  network.driver = "bridge";
  network.internal = true;
  network.attachable = true;
  network.labels["tier"] = "back";
  network.subnets.push_back({"172.28.0.0/16", "172.28.0.1"});
  network.subnets.push_back({"172.29.0.0/16", ""});
  // Only the name is set, which pins down the defaults: Driver, IPAM and Labels are absent from
  // the body, whereas Attachable and Internal are written as false and CheckDuplicate as true.
  Network::CreateOptions plain;
  plain.name = "plain";
  Volume::CreateOptions volume;
  volume.name = "data";
  volume.driver = "local";
  volume.driver_options["type"] = "tmpfs";
  volume.labels["app"] = "web";
  // Label is added before driver, yet the expected query has driver first, because keys are
  // written in sorted order. The JSON is percent-encoded with lower-case hex digits, and the
  // values keep their given order: app=web, then tier.
  EngineFilters filters;
  filters["label"] = {"app=web", "tier"};
  filters["driver"] = {"bridge"};
  // A list operation returns an empty result for failure as well as for an empty list, so its case
  // proves success only together with the error code check in the loop. Calls made without error_
  // can't be judged that way; for them the request and the return value count. Expected bodies are
  // compared as text, so their keys must stand in alphabetical order.
  const Case cases[] = {
      {"network list", [&] { return Network::list(filters, error_).empty(); }, Reply::with_status(200, "[]"),
       "GET /v1.41/networks?filters=%7b%22driver%22%3a%5b%22bridge%22%5d%2c%22label%22%3a%5b%22app%3dweb%22%2c%22tier%22%5d%7d"
       " HTTP/1.1",
       ""},
      {"network list without filters", [&] { return Network::list().empty(); }, Reply::with_status(200, "[]"),
       "GET /v1.41/networks HTTP/1.1", ""},
      {"network inspect", [&] { return !Network::inspect("a b", error_).isNull(); },
       Reply::with_status(200, R"({"Name":"a b"})"), "GET /v1.41/networks/a%20b HTTP/1.1", ""},
      {"network create", [&] { return Network::create(network, error_) == "n1"; },
       Reply::with_status(201, R"({"Id":"n1","Warning":""})"), "POST /v1.41/networks/create HTTP/1.1",
       R"({"Attachable":true,"CheckDuplicate":true,"Driver":"bridge","IPAM":{"Config":[)"
       R"({"Gateway":"172.28.0.1","Subnet":"172.28.0.0/16"},{"Subnet":"172.29.0.0/16"}]},)"
       R"("Internal":true,"Labels":{"tier":"back"},"Name":"app"})"},
      {"network create, defaults", [&] { return Network::create(plain, error_) == "n2"; },
       Reply::with_status(201, R"({"Id":"n2"})"), "POST /v1.41/networks/create HTTP/1.1",
       R"({"Attachable":false,"CheckDuplicate":true,"Internal":false,"Name":"plain"})"},
      {"network remove", [&] { return Network::remove("app", error_); }, Reply::with_status(204),
       "DELETE /v1.41/networks/app HTTP/1.1", ""},
      {"network connect", [&] { return Network::connect("app", "web", {"db", "sql"}, error_); },
       Reply::with_status(200), "POST /v1.41/networks/app/connect HTTP/1.1",
       R"({"Container":"web","EndpointConfig":{"Aliases":["db","sql"]}})"},
      {"network connect without aliases", [&] { return Network::connect("app", "web"); }, Reply::with_status(200),
       "POST /v1.41/networks/app/connect HTTP/1.1", R"({"Container":"web","EndpointConfig":{}})"},
      {"network disconnect", [&] { return Network::disconnect("app", "web", true, error_); },
       Reply::with_status(200), "POST /v1.41/networks/app/disconnect HTTP/1.1", R"({"Container":"web","Force":true})"},
      {"network prune", [&] { return static_cast<bool>(Network::prune(filters, error_)); },
       Reply::with_status(200, R"({"NetworksDeleted":null})"),
       "POST /v1.41/networks/prune?filters=%7b%22driver%22%3a%5b%22bridge%22%5d%2c%22label%22%3a%5b%22app%3dweb%22%2c%22"
       "tier%22%5d%7d HTTP/1.1",
       ""},
      {"volume list", [&] { return Volume::list(EngineFilters{{"dangling", {"true"}}}, error_).empty(); },
       Reply::with_status(200, R"({"Volumes":null,"Warnings":null})"),
       "GET /v1.41/volumes?filters=%7b%22dangling%22%3a%5b%22true%22%5d%7d HTTP/1.1", ""},
      {"volume inspect", [&] { return static_cast<bool>(Volume::load("data", error_)); },
       Reply::with_status(200, R"({"Name":"data"})"), "GET /v1.41/volumes/data HTTP/1.1", ""},
      {"volume create", [&] { return static_cast<bool>(Volume::create(volume, error_)); },
       Reply::with_status(201, R"({"Name":"data","Driver":"local"})"), "POST /v1.41/volumes/create HTTP/1.1",
       R"({"Driver":"local","DriverOpts":{"type":"tmpfs"},"Labels":{"app":"web"},"Name":"data"})"},
      {"volume create, a name from the engine", [&] { return static_cast<bool>(Volume::create({}, error_)); },
       Reply::with_status(201, R"({"Name":"0f3c"})"), "POST /v1.41/volumes/create HTTP/1.1", "{}"},
      {"volume remove", [&] { return Volume::remove("data", false, error_); }, Reply::with_status(204),
       "DELETE /v1.41/volumes/data HTTP/1.1", ""},
      {"volume remove, forced", [&] { return Volume::remove("data", true, error_); }, Reply::with_status(204),
       "DELETE /v1.41/volumes/data?force=1 HTTP/1.1", ""},
      {"volume prune", [&] { return static_cast<bool>(Volume::prune({}, error_)); },
       Reply::with_status(200, R"({"VolumesDeleted":null,"SpaceReclaimed":0})"), "POST /v1.41/volumes/prune HTTP/1.1",
       ""},
  };
  for (const Case& c : cases) {
    // The old engine is destroyed in a step of its own because reset(new ...) would construct the
    // new one first, while the old one still held the same socket path.
    engine_.reset();
    engine_.reset(new FakeEngine(VAZTEST_FAKE_SOCKET));
    engine_->expect(c.reply);
    // Reset for every case, so that one failure doesn't show up again in the cases after it.
    error_ = untouched();
    EXPECT_TRUE(c.call()) << c.what;
    // Unchanged code means success; if it did change, the message is printed to show what the
    // operation reported.
    EXPECT_EQ(error_.code, 777) << c.what << ": " << error_.message;
    const std::string sent = only_request();
    EXPECT_EQ(line_of(sent), c.line) << c.what;
    EXPECT_EQ(body_of(sent), c.body) << c.what;
    // The engine refuses a JSON body without its type.
    if (!c.body.empty()) {
      EXPECT_TRUE(has_json_type(sent)) << c.what;
    }
  }
}

// ---------------------------------------------------------------- records

TEST_F(NetworkVolumeOps, ANetworkInspectionBecomesItsRecord) {
  // The document lists container "bb" before "aa" and mixes a numeric label in with a text one, so
  // the checks below cover ordering and filtering as well as plain copying of fields.
  engine_->expect(Reply::with_status(200, R"({
    "Name": "app", "Id": "4f1c", "Created": "2026-12-25T09:30:00.123456789Z", "Scope": "local",
    "Driver": "bridge", "EnableIPv6": false, "Internal": true, "Attachable": true,
    "IPAM": {"Driver": "default", "Options": null,
             "Config": [{"Subnet": "172.28.0.0/16", "Gateway": "172.28.0.1"}]},
    "Containers": {
      "bb": {"Name": "db", "EndpointID": "e2", "MacAddress": "02:42:ac:1c:00:03",
             "IPv4Address": "172.28.0.3/16", "IPv6Address": ""},
      "aa": {"Name": "web", "EndpointID": "e1", "MacAddress": "02:42:ac:1c:00:02",
             "IPv4Address": "172.28.0.2/16", "IPv6Address": ""}},
    "Options": {"com.docker.network.bridge.name": "br-app"}, "Labels": {"tier": "back", "n": 5}})"));
  const boost::shared_ptr<Network> network = Network::load("app", error_);
  // Fatal, since the next lines dereference the pointer.
  ASSERT_TRUE(network);
  const Json::Value json = network->to_json();
  EXPECT_EQ(json["id"], "4f1c");
  EXPECT_EQ(json["name"], "app");
  // Nanoseconds are cut to microseconds, not rounded: .123456789 becomes .123456, where rounding
  // would give .123457.
  EXPECT_EQ(json["created"].asString(), "2026-12-25T09:30:00.123456Z");
  EXPECT_EQ(json["scope"], "local");
  EXPECT_EQ(json["driver"], "bridge");
  EXPECT_EQ(json["internal"], true);
  EXPECT_EQ(json["attachable"], true);
  EXPECT_EQ(json["ipam"]["driver"], "default");
  EXPECT_EQ(json["ipam"]["config"][0]["subnet"], "172.28.0.0/16");
  EXPECT_EQ(json["ipam"]["config"][0]["gateway"], "172.28.0.1");
  // Labels that are not text are no labels.
  EXPECT_EQ(json["labels"].getMemberNames(), Texts{"tier"});
  EXPECT_EQ(json["options"]["com.docker.network.bridge.name"], "br-app");
  // Fatal because the containers are indexed next. They are ordered by container id, so "aa" (web)
  // comes first although its name sorts after db.
  ASSERT_EQ(network->containers.size(), 2u);
  EXPECT_EQ(network->containers[0].container_id, "aa");
  EXPECT_EQ(network->containers[0].name, "web");
  EXPECT_EQ(network->containers[0].ipv4_address, "172.28.0.2/16");
  // The JSON array keeps the order of the record's vector, so index 1 is container "bb".
  EXPECT_EQ(json["containers"][1]["name"], "db");
  EXPECT_EQ(json["containers"][1]["endpoint_id"], "e2");
}

TEST_F(NetworkVolumeOps, ListsAreSortedByName) {
  // The reply is out of order and holds a bare string among the objects. That entry is dropped
  // without failing the list: four elements come in and three networks come out.
  engine_->expect(Reply::with_status(200, R"([{"Name":"none","Id":"3"},{"Name":"app","Id":"1"},"odd",)"
                                          R"({"Name":"bridge","Id":"2"}])"));
  // Replies are used in the order they were queued, so this one answers Volume::list and must stay
  // behind the network reply.
  engine_->expect(Reply::with_status(200, R"({"Volumes":[{"Name":"z","CreatedAt":"2026-12-25T09:30:00Z",)"
                                          R"("Labels":null},{"Name":"a","Mountpoint":"/var/lib/docker/volumes/a/_data",)"
                                          R"("Driver":"local","Scope":"local","Labels":{"x":"1"},"Options":null}],)"
                                          R"("Warnings":null})"));
  const std::vector<Network> networks = Network::list({}, error_);
  ASSERT_EQ(networks.size(), 3u);
  EXPECT_EQ(networks[0].name, "app");
  EXPECT_EQ(networks[1].name, "bridge");
  EXPECT_EQ(networks[2].name, "none");
  const std::vector<Volume> volumes = Volume::list({}, error_);
  ASSERT_EQ(volumes.size(), 2u);
  const Json::Value a = volumes[0].to_json();
  EXPECT_EQ(a["name"], "a");
  EXPECT_EQ(a["mountpoint"], "/var/lib/docker/volumes/a/_data");
  EXPECT_EQ(a["driver"], "local");
  EXPECT_EQ(a["scope"], "local");
  EXPECT_EQ(a["labels"]["x"], "1");
  // A null Options still becomes an object in the output, so readers of the JSON can look up keys
  // without testing for null first.
  EXPECT_TRUE(a["options"].isObject());
  // Volume "a" came without CreatedAt, and a missing time is written as null instead of an
  // invented date.
  EXPECT_TRUE(a["created_at"].isNull());
  // Whole seconds are padded to six decimals, giving the same format as times that carry a
  // fraction.
  EXPECT_EQ(volumes[1].to_json()["created_at"].asString(), "2026-12-25T09:30:00.000000Z");
  // Checked after both calls: neither the skipped entry nor the null fields may count as an error.
  EXPECT_EQ(error_.code, 777);
}

TEST_F(NetworkVolumeOps, PruneReportsWhatWasRemoved) {
  // Queued in the order of the two prune calls below. Swapped, each operation would receive a
  // document that lacks its own list of deleted names.
  engine_->expect(Reply::with_status(200, R"({"NetworksDeleted":["app","old"]})"));
  engine_->expect(Reply::with_status(200, R"({"VolumesDeleted":["data","logs"],"SpaceReclaimed":1048576})"));
  const boost::optional<Network::PruneReport> networks = Network::prune({}, error_);
  // The result is an optional, empty on failure, so it has to be checked before the report is read
  // through it.
  ASSERT_TRUE(networks);
  EXPECT_EQ(networks->deleted, (Texts{"app", "old"}));
  EXPECT_EQ(networks->to_json()["networks_deleted"][1], "old");
  const boost::optional<Volume::PruneReport> volumes = Volume::prune({}, error_);
  ASSERT_TRUE(volumes);
  EXPECT_EQ(volumes->deleted, (Texts{"data", "logs"}));
  EXPECT_EQ(volumes->space_reclaimed, 1048576u);
  // Read as a 64-bit number because reclaimed space can exceed what 32 bits hold.
  EXPECT_EQ(volumes->to_json()["space_reclaimed"].asUInt64(), 1048576u);
  EXPECT_EQ(error_.code, 777);
}

// --------------------------------------------------------------- failures

// A refusal keeps the engine's status and text; a reply of the wrong shape
// is no success.
TEST_F(NetworkVolumeOps, FailuresFillTheRecord) {
  // Serves as both the reply and the expected message: the engine's body is handed on whole, with
  // its JSON wrapping, not reduced to the inner text.
  const std::string in_use =
      R"({"message":"error while removing network: network app id 4f1c has active endpoints"})";
  struct Case {
    const char* what;
    std::function<bool()> call;  // true when the operation reports failure
    Reply reply;
    // The engine's own status for a refusal, 599 when the status was a success but the body could
    // not be used, and 0 when no complete reply arrived.
    uint16_t code;
    std::string message;
  };
  // The same body can be right for one operation and wrong for another: "[]" is a valid network
  // list, but volumes must come inside an object, so there it gives 599. A size of -1 is refused
  // too, instead of wrapping round to a huge unsigned number. In "no reply" the status line breaks
  // off after "200 O", and the code stays 0 even though the digits had already arrived.
  const Case cases[] = {
      {"network in use", [&] { return !Network::remove("app", error_); }, Reply::with_status(403, in_use), 403,
       in_use},
      {"network name taken", [&] { return Network::create(Network::CreateOptions(), error_).empty(); },
       Reply::with_status(409, R"({"message":"network with name app already exists"})"), 409,
       R"({"message":"network with name app already exists"})"},
      {"network create without an id", [&] { return Network::create(Network::CreateOptions(), error_).empty(); },
       Reply::with_status(201, R"({"Warning":""})"), 599, R"({"Warning":""})"},
      {"network list not a list", [&] { return Network::list({}, error_).empty(); },
       Reply::with_status(200, R"({"message":"x"})"), 599, R"({"message":"x"})"},
      {"network prune of another shape", [&] { return !Network::prune({}, error_); },
       Reply::with_status(200, R"({"NetworksDeleted":"app"})"), 599, R"({"NetworksDeleted":"app"})"},
      {"network connect refused", [&] { return !Network::connect("app", "gone", {}, error_); },
       Reply::with_status(404, R"({"message":"No such container: gone"})"), 404,
       R"({"message":"No such container: gone"})"},
      {"volume in use", [&] { return !Volume::remove("data", false, error_); },
       Reply::with_status(409, R"({"message":"remove data: volume is in use - [4f1c]"})"), 409,
       R"({"message":"remove data: volume is in use - [4f1c]"})"},
      {"volume unknown", [&] { return !Volume::load("gone", error_); },
       Reply::with_status(404, R"({"message":"get gone: no such volume"})"), 404,
       R"({"message":"get gone: no such volume"})"},
      {"volume create without a name", [&] { return !Volume::create({}, error_); },
       Reply::with_status(201, "{}"), 599, "{}"},
      {"volume list of another shape", [&] { return Volume::list({}, error_).empty(); },
       Reply::with_status(200, "[]"), 599, "[]"},
      {"volume prune with a negative size", [&] { return !Volume::prune({}, error_); },
       Reply::with_status(200, R"({"VolumesDeleted":[],"SpaceReclaimed":-1})"), 599,
       R"({"VolumesDeleted":[],"SpaceReclaimed":-1})"},
      {"no reply", [&] { return !Volume::prune({}, error_); }, Reply::raw("HTTP/1.1 200 O").then_close(), 0,
       "the Docker Engine closed the connection before its reply was complete"},
  };
  for (const Case& c : cases) {
    // As in the request test, a new engine per case also means that a reply left unused by one
    // case can't answer the next.
    engine_.reset();
    engine_.reset(new FakeEngine(VAZTEST_FAKE_SOCKET));
    engine_->expect(c.reply);
    error_ = untouched();
    // Not enough alone for the two list cases, whose empty result would look the same on success;
    // the code and message checks below settle it.
    EXPECT_TRUE(c.call()) << c.what;
    EXPECT_EQ(error_.code, c.code) << c.what;
    EXPECT_EQ(error_.message, c.message) << c.what;
  }
}

}  // namespace
