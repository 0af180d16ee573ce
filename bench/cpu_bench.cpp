// The library's CPU cost per engine operation against the fake engine
// (vazb_fake_engine, another process), beside two floors made of the same
// libraries without the library around them:
//   floor_parse      the reply bytes, held in memory, framed by http-parser
//                    and parsed by jsoncpp;
//   floor_roundtrip  the library's own request bytes written and the reply
//                    read over a persistent Unix socket to the same fake
//                    engine, then parsed the same way.
//
// Modes:
//   vazb_cpu --fixtures=DIR --capture=DIR --validate=FILE [benchmark flags]
//       checks every operation once (writing FILE), then runs Google Benchmark;
//   ... --driver=OP:KIND:N      runs one operation N times for callgrind;
//   ... --allocs=FILE           counts operator new calls per operation.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "alloc_count.h"
#include "floor.h"
#include "sample_profile.h"
#include "util.h"
#include "vazivedereziv/vazivedereziv.h"

namespace vazbench {
namespace {

const char* const kKinds[] = {"library", "floor_parse", "floor_roundtrip"};

std::string g_fixtures;
std::string g_capture;
Json::Value g_meta;
std::map<std::string, std::string> g_replies;  // by route

// An operation measured three ways.
struct Operation {
  std::string name;
  std::function<bool()> library;    // one call; true when the result is right
  std::vector<std::string> routes;  // the exchanges it makes, in order
  bool stream = false;              // a pull: the body is a stream of events
  bool timed = true;                // also in the Google Benchmark run
  bool valid = false;               // the library's result was right
  // For an inspection: the document as the library returns it, for the
  // value floor (the cost of a copy of the finished Json::Value).
  std::function<Json::Value()> document;
};

uint64_t g_progress = 0;
void on_progress(uint64_t total) { g_progress = total; }

// The request of a route as the library wrote it to the fake engine, or the
// synthesized one when the library has not sent it (yet).
std::string request_for(const std::string& route, bool* captured) {
  const std::string library_bytes = read_file(g_capture + "/" + route + ".req");
  if (captured != nullptr) *captured = !library_bytes.empty();
  if (!library_bytes.empty()) return library_bytes;
  return read_file(g_fixtures + "/requests/" + route + ".req");
}

std::vector<Operation> make_operations() {
  std::vector<Operation> operations;
  const std::string inspect_id = g_meta["inspect"]["id"].asString();

  for (const Json::Value& size : g_meta["sizes"]) {
    Operation operation;
    const std::string route = size["route"].asString();
    const std::string container = size["container"].asString();
    operation.name = route;
    operation.routes = {route};
    operation.timed = route == "inspect" || route == "inspect_64k";
    operation.library = [container, inspect_id]() {
      Json::Value document = Container::inspect(container);
      return document.isObject() && document["Id"].asString() == inspect_id;
    };
    operation.document = [container]() { return Container::inspect(container); };
    operations.push_back(operation);
  }
  {
    Operation operation;
    operation.name = "load";
    operation.routes = {"inspect"};
    operation.library = [inspect_id]() {
      boost::shared_ptr<Container> container = Container::load("vazb-web");
      return container && container->id == inspect_id && container->name == "vazb-web" &&
             !container->created.is_special();
    };
    operations.push_back(operation);
  }
  {
    // The typed record of the same inspection, read without a Json::Value.
    Operation operation;
    operation.name = "inspect_typed";
    operation.routes = {"inspect"};
    operation.timed = true;
    operation.library = [inspect_id]() {
      const boost::optional<ContainerInspection> record = Container::inspect_record("vazb-web");
      return record && record->id == inspect_id && record->name == "vazb-web" && !record->created.is_special();
    };
    operations.push_back(operation);
  }
  {
    Operation operation;
    operation.name = "list";
    for (const Json::Value& route : g_meta["list"]["routes"]) {
      operation.routes.push_back(route.asString());
    }
    std::vector<std::string> names;
    for (const Json::Value& name : g_meta["list"]["names"]) names.push_back(name.asString());
    operation.library = [names]() { return Container::list() == names; };
    operations.push_back(operation);
  }
  {
    Operation operation;
    operation.name = "image_list";
    operation.routes = {"images"};
    const size_t expected = g_meta["images"]["descriptions"].asUInt();
    operation.library = [expected]() { return Image::list().size() == expected; };
    operations.push_back(operation);
  }
  {
    Operation operation;
    operation.name = "create";
    operation.routes = {"create", "create_inspect"};
    const std::string id = g_meta["create"]["id"].asString();
    auto profile = std::make_shared<Profile>(sample_profile("vazb-new", ""));
    operation.library = [id, profile]() {
      boost::shared_ptr<Container> container = Container::create(*profile);
      return container && container->id == id;
    };
    operations.push_back(operation);
  }
  for (const Json::Value& pull : g_meta["pull"]) {
    Operation operation;
    operation.name = pull["route"].asString();
    operation.routes = {operation.name};
    operation.stream = true;
    operation.timed = operation.name == "pull";
    const Image::Name name(pull["repository"].asString(), pull["tag"].asString());
    const uint64_t total = pull["total"].asUInt64();
    operation.library = [name, total]() {
      DockerError error;
      g_progress = 0;
      Image::pull("", name, &on_progress, error);
      // The pull joins the pieces of the stream into whole events before
      // counting them; the total it reports never exceeds the stream's own.
      return g_progress > 0 && g_progress <= total && error.code == 0;
    };
    operations.push_back(operation);
  }
  return operations;
}

// The floor that parses the replies held in memory.
std::function<bool()> floor_parse(const Operation& operation) {
  std::vector<const std::string*> replies;
  for (const std::string& route : operation.routes) replies.push_back(&g_replies[route]);
  auto reader = std::make_shared<ReplyReader>(operation.stream);
  auto json = std::make_shared<Json::Reader>();
  return [replies, reader, json]() {
    bool right = true;
    for (const std::string* reply : replies) {
      Json::Value document;
      right = parse_reply(*reply, *reader, *json, document) && right;
      benchmark::DoNotOptimize(document);
    }
    return right;
  };
}

// The floor that makes the same exchanges over its own socket.
std::function<bool()> floor_roundtrip(const Operation& operation) {
  std::vector<std::string> requests;
  for (const std::string& route : operation.routes) requests.push_back(request_for(route, nullptr));
  auto client = std::make_shared<RawClient>(VAZB_FAKE_SOCKET);
  auto reader = std::make_shared<ReplyReader>(operation.stream);
  auto json = std::make_shared<Json::Reader>();
  const bool stream = operation.stream;
  return [requests, client, reader, json, stream]() {
    bool right = true;
    for (const std::string& request : requests) {
      if (!client->exchange(request, *reader) || reader->status() / 100 != 2) {
        right = false;
        continue;
      }
      if (stream) {
        right = right && reader->documents() > 0;
        continue;
      }
      Json::Value document;
      const std::string& body = reader->body();
      right = json->parse(body.data(), body.data() + body.size(), document, false) && right;
      benchmark::DoNotOptimize(document);
    }
    return right;
  };
}

// The floor of building the value at all: a deep copy of the document the
// library returned, and its destruction. No parser that hands out a
// Json::Value can cost less per call; only for the inspections.
std::function<bool()> floor_value(const Operation& operation) {
  auto document = std::make_shared<Json::Value>(operation.document ? operation.document()
                                                                   : Json::Value());
  return [document]() {
    Json::Value copy(*document);
    benchmark::DoNotOptimize(copy);
    return copy.isObject();
  };
}

std::function<bool()> of_kind(const Operation& operation, const std::string& kind) {
  if (kind == "library") return operation.library;
  if (kind == "floor_value") return floor_value(operation);
  if (kind == "floor_parse") return floor_parse(operation);
  return floor_roundtrip(operation);
}

// Runs each operation once through the library (which also leaves its
// request bytes in the capture folder) and checks the results.
Json::Value validate(std::vector<Operation>& operations) {
  Json::Value report(Json::objectValue);
  for (Operation& operation : operations) {
    operation.valid = operation.library();
    Json::Value& entry = report[operation.name];
    entry["valid"] = operation.valid;
    bool all_captured = true;
    Json::UInt64 request_bytes = 0;
    Json::UInt64 reply_bytes = 0;
    for (const std::string& route : operation.routes) {
      bool captured = false;
      request_bytes += request_for(route, &captured).size();
      all_captured = all_captured && captured;
      reply_bytes += g_replies[route].size();
    }
    entry["requests_captured"] = all_captured;
    entry["request_bytes"] = request_bytes;
    entry["reply_bytes"] = reply_bytes;
    entry["exchanges"] = static_cast<Json::UInt>(operation.routes.size());
    entry["floor_parse_valid"] = floor_parse(operation)();
    entry["floor_roundtrip_valid"] = floor_roundtrip(operation)();
  }
  return report;
}

void register_benchmarks(const std::vector<Operation>& operations) {
  for (const Operation& operation : operations) {
    if (!operation.timed) continue;
    for (const char* kind : kKinds) {
      const std::string name = operation.name + "/" + kind;
      const bool valid = std::string(kind) != "library" || operation.valid;
      std::function<bool()> call = of_kind(operation, kind);
      benchmark::RegisterBenchmark(name.c_str(), [call, valid](benchmark::State& state) {
        if (!valid) {
          state.SkipWithError("the library's result was wrong or empty");
          return;
        }
        for (auto _ : state) benchmark::DoNotOptimize(call());
      })->Unit(benchmark::kMicrosecond);
    }
  }
}

// Allocations per call of each operation and kind, counted over a few
// calls after a warm-up call.
Json::Value count_allocations(const std::vector<Operation>& operations) {
  Json::Value report(Json::objectValue);
  for (const Operation& operation : operations) {
    for (const char* kind : kKinds) {
      if (std::string(kind) == "library" && !operation.valid) continue;
      std::function<bool()> call = of_kind(operation, kind);
      call();
      const int calls = operation.stream || operation.name == "list" ? 3 : 20;
      const AllocationCount before = allocations();
      for (int i = 0; i < calls; ++i) call();
      const AllocationCount after = allocations();
      Json::Value& entry = report[operation.name][kind];
      entry["allocations"] = static_cast<double>(after.calls - before.calls) / calls;
      entry["bytes"] = static_cast<double>(after.bytes - before.bytes) / calls;
    }
  }
  return report;
}

}  // namespace
}  // namespace vazbench

int main(int argc, char** argv) {
  using namespace vazbench;
  g_fixtures = take_flag(argc, argv, "fixtures");
  g_capture = take_flag(argc, argv, "capture");
  const std::string validate_file = take_flag(argc, argv, "validate");
  const std::string driver = take_flag(argc, argv, "driver");
  const std::string allocs_file = take_flag(argc, argv, "allocs");
  if (g_fixtures.empty() || g_capture.empty()) {
    std::fprintf(stderr, "usage: vazb_cpu --fixtures=DIR --capture=DIR [--validate=FILE] "
                         "[--driver=OP:KIND:N | --allocs=FILE] [benchmark flags]\n");
    return 64;
  }
  g_meta = read_json(g_fixtures + "/meta.json");
  if (g_meta.isNull()) {
    std::fprintf(stderr, "vazb_cpu: no meta.json in %s\n", g_fixtures.c_str());
    return 1;
  }
  std::vector<Operation> operations = make_operations();
  for (const Operation& operation : operations) {
    for (const std::string& route : operation.routes) {
      g_replies[route] = read_file(g_fixtures + "/replies/" + route + ".reply");
    }
  }

  if (!driver.empty()) {
    const size_t first = driver.find(':');
    const size_t second = driver.find(':', first + 1);
    const std::string name = driver.substr(0, first);
    const std::string kind = driver.substr(first + 1, second - first - 1);
    const long count = std::atol(driver.c_str() + second + 1);
    for (const Operation& operation : operations) {
      if (operation.name == name) return drive(of_kind(operation, kind), count);
    }
    std::fprintf(stderr, "vazb_cpu: no operation %s\n", name.c_str());
    return 64;
  }

  const Json::Value checks = validate(operations);
  if (!validate_file.empty()) write_json(validate_file, checks);
  if (!allocs_file.empty()) return write_json(allocs_file, count_allocations(operations)) ? 0 : 1;

  register_benchmarks(operations);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
