// The C++ contenders of the container list against the real engine, driven
// by bench/part_list.py over stdin/stdout so that they run interleaved with
// the docker command in one run:
//   library   Container::list (names) through the bench copy of the library
//   raw       the list request replayed over one persistent socket, the
//             reply framed by http-parser: one list exchange, the floor
//
// usage: vazb_list --prefix=PREFIX --count=N [--socket=PATH]
// (--socket: another engine than the bench engine of this build, so that
// two builds of the library can be measured against one engine)
// commands: "check" (one JSON line: whether each contender lists the N
// containers whose names start with PREFIX, and the exchanges the library
// made for one list), "run CONTENDER SECONDS" (prints "CONTENDER CALLS
// NANOSECONDS CPU_NANOSECONDS"), "quit".

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <json/value.h>
#include <json/writer.h>

#include "floor.h"
#include "util.h"
#include "vazivedereziv/vazivedereziv.h"

namespace {

// Requests the library sent: each starts with its method. A socket's one
// question for the engine's API version is no exchange of the list.
std::atomic<long> g_requests{0};
const char kVersionQuestion[] = "GET /version ";

}  // namespace

// The library sends its requests with send(2); this definition comes first
// in the program's symbol lookup, so that the exchanges of a call can be
// counted.
extern "C" ssize_t send(int fd, const void* data, size_t length, int flags) {
  typedef ssize_t (*Send)(int, const void*, size_t, int);
  static const Send real_send = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "send"));
  const char* text = static_cast<const char*>(data);
  const std::string start(text, std::min<size_t>(length, sizeof kVersionQuestion - 1));
  if (start.compare(0, 4, "GET ") == 0 && start != kVersionQuestion) ++g_requests;
  return real_send(fd, data, length, flags);
}

namespace vazbench {
namespace {

class Contenders {
 public:
  Contenders(const std::string& prefix, size_t count, const std::string& socket)
      : prefix_(prefix), count_(count), raw_(socket) {
    HTTPRequest list;
    list.method = HTTPRequest::GET;
    list.path = "/containers/json";
    list.query["all"] = "1";
    request_ = list.render();
    calls_["library"] = [this]() { return Container::list().size() >= count_; };
    calls_["raw"] = [this]() {
      return raw_.exchange(request_, reader_) && reader_.status() == 200 && !reader_.body().empty();
    };
  }

  Json::Value check() {
    Json::Value result(Json::objectValue);
    g_requests = 0;
    DockerError error;
    const std::vector<std::string> names = Container::list(error);
    result["exchanges"] = static_cast<Json::Int64>(g_requests.load());
    const long ours = std::count_if(names.begin(), names.end(), [this](const std::string& name) {
      return name.compare(0, prefix_.size(), prefix_) == 0;
    });
    result["library"] = error.code == 0 && static_cast<size_t>(ours) == count_;
    result["listed"] = static_cast<Json::UInt64>(names.size());
    // The raw reply holds each of our names once.
    bool raw = raw_.exchange(request_, reader_) && reader_.status() == 200;
    for (size_t index = 0; raw && index < count_; ++index) {
      char name[128];
      std::snprintf(name, sizeof name, "\"/%s%03zu\"", prefix_.c_str(), index);
      raw = reader_.body().find(name) != std::string::npos;
    }
    result["raw"] = raw;
    result["request_bytes"] = static_cast<Json::UInt>(request_.size());
    result["reply_body_bytes"] = static_cast<Json::UInt>(reader_.body().size());
    return result;
  }

  const vazbench::ContenderCalls& calls() const { return calls_; }

 private:
  std::string prefix_;
  size_t count_;
  std::string request_;
  RawClient raw_;
  ReplyReader reader_;
  vazbench::ContenderCalls calls_;
};

}  // namespace
}  // namespace vazbench

int main(int argc, char** argv) {
  using namespace vazbench;
  const std::string prefix = take_flag(argc, argv, "prefix", "vazb-list-");
  const size_t count = std::stoul(take_flag(argc, argv, "count", "100"));
  const std::string socket = take_flag(argc, argv, "socket", VAZB_REAL_SOCKET);
  Settings settings = Settings::get();
  settings.engine_socket = socket;
  if (!Settings::set(settings)) {
    std::cerr << "vazb_list: settings refused: " << Settings::refusal(settings) << '\n';
    return 64;
  }
  Contenders contenders(prefix, count, socket);
  return vazbench::serve_contenders([&contenders] { return contenders.check(); }, contenders.calls());
}
