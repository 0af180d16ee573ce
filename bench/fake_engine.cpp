// A stand-in Docker Engine for the CPU benchmarks: a process of its own, so
// that its instructions are never counted with the client's. It plays back
// canned replies over a Unix socket, keeps every connection open between
// requests (as the engine does), and writes the first request it sees for
// each route to a capture folder, so that the floor clients can replay the
// library's exact bytes.
//
// Usage: vazb_fake_engine SOCKET ROUTES CAPTURE_DIR
// ROUTES holds lines "NAME<TAB>METHOD<TAB>URL<TAB>REPLY_FILE"; a request
// matches only a route with its exact method and URL (query included), so
// that a benchmark never measures a reply meant for another request: any
// other request gets a 404, and its request line goes to stderr as
// "vazb_fake_engine: no route for METHOD URL", which fails the run
// (bench/run.py). REPLY_FILE holds the whole reply, head and body.

#include <http_parser.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

namespace {

struct Route {
  std::string name;
  std::string reply;
};

// By method and whole URL.
std::map<std::pair<std::string, std::string>, Route> g_routes;
std::string g_capture_dir;
std::mutex g_capture_mutex;
std::set<std::string> g_captured;

const char kNoRoute[] =
    "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 32\r\n\r\n"
    "{\"message\":\"no route for this\"}\n";

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return true;
}

bool load_routes(const std::string& path) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, method, url, file;
    if (!std::getline(fields, name, '\t') || !std::getline(fields, method, '\t') ||
        !std::getline(fields, url, '\t') || !std::getline(fields, file, '\t')) {
      std::fprintf(stderr, "vazb_fake_engine: bad route line: %s\n", line.c_str());
      return false;
    }
    Route route;
    route.name = name;
    if (!read_file(file, route.reply)) {
      std::fprintf(stderr, "vazb_fake_engine: cannot read %s\n", file.c_str());
      return false;
    }
    if (!g_routes.emplace(std::make_pair(method, url), route).second) {
      std::fprintf(stderr, "vazb_fake_engine: two routes for %s %s\n", method.c_str(), url.c_str());
      return false;
    }
  }
  return true;
}

bool write_all(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t written = ::send(fd, data, length, MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

// One request being read: the parser finds where it ends (length line or
// chunked body), the URL picks the route.
struct Request {
  http_parser parser;
  std::string url;
  bool complete = false;
};

int on_url(http_parser* parser, const char* at, size_t length) {
  static_cast<Request*>(parser->data)->url.append(at, length);
  return 0;
}

int on_message_complete(http_parser* parser) {
  static_cast<Request*>(parser->data)->complete = true;
  http_parser_pause(parser, 1);
  return 0;
}

void capture(const Route& route, const std::string& bytes) {
  std::lock_guard<std::mutex> guard(g_capture_mutex);
  if (!g_captured.insert(route.name).second) return;
  std::ofstream out(g_capture_dir + "/" + route.name + ".req", std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

const Route* find_route(const std::string& method, const std::string& url) {
  auto exact = g_routes.find(std::make_pair(method, url));
  return exact != g_routes.end() ? &exact->second : nullptr;
}

void serve(int fd) {
  http_parser_settings settings;
  http_parser_settings_init(&settings);
  settings.on_url = on_url;
  settings.on_message_complete = on_message_complete;
  Request request;
  request.parser.data = &request;
  http_parser_init(&request.parser, HTTP_REQUEST);
  std::string raw;  // bytes of the request being read
  char buffer[65536];
  for (;;) {
    const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    size_t offset = 0;
    while (offset < static_cast<size_t>(count)) {
      const size_t length = static_cast<size_t>(count) - offset;
      const size_t parsed =
          http_parser_execute(&request.parser, &settings, buffer + offset, length);
      raw.append(buffer + offset, parsed);
      offset += parsed;
      if (!request.complete) {
        if (HTTP_PARSER_ERRNO(&request.parser) != HPE_OK) {
          close(fd);
          return;
        }
        continue;
      }
      const std::string method = http_method_str(static_cast<http_method>(request.parser.method));
      const Route* route = find_route(method, request.url);
      bool sent;
      if (route == nullptr) {
        std::fprintf(stderr, "vazb_fake_engine: no route for %s %s\n", method.c_str(),
                     request.url.c_str());
        std::fflush(stderr);
        sent = write_all(fd, kNoRoute, sizeof kNoRoute - 1);
      } else {
        // Captured before the reply leaves, so the file is there once the
        // client has its answer.
        capture(*route, raw);
        sent = write_all(fd, route->reply.data(), route->reply.size());
      }
      if (!sent) {
        close(fd);
        return;
      }
      raw.clear();
      request.url.clear();
      request.complete = false;
      http_parser_init(&request.parser, HTTP_REQUEST);
    }
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vazb_fake_engine SOCKET ROUTES CAPTURE_DIR\n");
    return 64;
  }
  signal(SIGPIPE, SIG_IGN);
  g_capture_dir = argv[3];
  mkdir(g_capture_dir.c_str(), 0755);
  if (!load_routes(argv[2])) return 1;

  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (std::strlen(argv[1]) >= sizeof address.sun_path) {
    std::fprintf(stderr, "vazb_fake_engine: socket path too long\n");
    return 1;
  }
  std::strcpy(address.sun_path, argv[1]);
  unlink(argv[1]);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 64) != 0) {
    std::fprintf(stderr, "vazb_fake_engine: cannot listen on %s: %s\n", argv[1],
                 std::strerror(errno));
    return 1;
  }
  std::printf("ready %zu routes\n", g_routes.size());
  std::fflush(stdout);
  for (;;) {
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR) continue;
      break;
    }
    std::thread(serve, client).detach();
  }
  return 0;
}
