// The C and C++ contenders of the round-trip comparison against the real
// engine, driven by bench/roundtrip.py over stdin/stdout so that they run
// interleaved with the Python client and the docker command in one run:
//   library   Container::inspect through the bench copy of the library
//   typed     Container::inspect_record: the typed record, no Json::Value
//   raw       the library's request bytes replayed over one persistent
//             socket, the reply framed by http-parser (the physical floor)
//   raw_json  the same, the body also parsed by jsoncpp
//   curl      libcurl, one easy handle kept alive over the Unix socket, the
//             body parsed by jsoncpp
//
// usage: vazb_roundtrip --container=NAME [--request=FILE]
// commands: "check" (one JSON line), "run CONTENDER SECONDS" (prints
// "CONTENDER CALLS NANOSECONDS CPU_NANOSECONDS"), "quit".

#include <curl/curl.h>
#include <time.h>

#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "floor.h"
#include "util.h"
#include "vazivedereziv/vazivedereziv.h"

namespace vazbench {
namespace {

size_t collect(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

class Contenders {
 public:
  Contenders(const std::string& container, const std::string& request)
      : container_(container),
        request_(request),
        expected_name_("/" + container),
        raw_(VAZB_REAL_SOCKET) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    curl_ = curl_easy_init();
    curl_easy_setopt(curl_, CURLOPT_UNIX_SOCKET_PATH, VAZB_REAL_SOCKET);
    const std::string url = "http://localhost/containers/" + container + "/json";
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &curl_body_);
    calls_["library"] = [this]() {
      Json::Value document = Container::inspect(container_);
      return document.isObject() && document["Name"].asString() == expected_name_;
    };
    calls_["typed"] = [this]() {
      const boost::optional<ContainerInspection> record = Container::inspect_record(container_);
      return record && "/" + record->name == expected_name_;
    };
    calls_["raw"] = [this]() {
      return raw_.exchange(request_, reader_) && reader_.status() == 200 &&
             !reader_.body().empty();
    };
    calls_["raw_json"] = [this]() {
      if (!raw_.exchange(request_, reader_) || reader_.status() != 200) return false;
      Json::Value document;
      const std::string& body = reader_.body();
      return json_.parse(body.data(), body.data() + body.size(), document, false) &&
             document["Name"].asString() == expected_name_;
    };
    calls_["curl"] = [this]() {
      curl_body_.clear();
      if (curl_easy_perform(curl_) != CURLE_OK) return false;
      long status = 0;
      curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
      Json::Value document;
      return status == 200 &&
             json_.parse(curl_body_.data(), curl_body_.data() + curl_body_.size(), document,
                         false) &&
             document["Name"].asString() == expected_name_;
    };
  }
  ~Contenders() {
    curl_easy_cleanup(curl_);
    curl_global_cleanup();
  }
  Contenders(const Contenders&) = delete;
  Contenders& operator=(const Contenders&) = delete;

  Json::Value check() {
    Json::Value result(Json::objectValue);
    for (auto& entry : calls_) result[entry.first] = entry.second();
    result["request_bytes"] = static_cast<Json::UInt>(request_.size());
    result["reply_body_bytes"] = static_cast<Json::UInt>(reader_.body().size());
    return result;
  }

  const vazbench::ContenderCalls& calls() const { return calls_; }

 private:
  std::string container_;
  std::string request_;
  std::string expected_name_;
  RawClient raw_;
  ReplyReader reader_;
  Json::Reader json_;
  CURL* curl_;
  std::string curl_body_;
  vazbench::ContenderCalls calls_;
};

}  // namespace
}  // namespace vazbench

int main(int argc, char** argv) {
  using namespace vazbench;
  const std::string container = take_flag(argc, argv, "container", "vazb-web");
  std::string request = read_file(take_flag(argc, argv, "request"));
  if (request.empty()) {
    // The library's own rendering of its inspection request.
    HTTPRequest inspect;
    inspect.method = HTTPRequest::GET;
    inspect.path = "/containers/" + HTTPRequest::url_encode(container) + "/json";
    request = inspect.render();
  }
  Contenders contenders(container, request);
  return vazbench::serve_contenders([&contenders] { return contenders.check(); }, contenders.calls());
}
