// The memory of listing a very large container list: Container::list of
// every container the fake engine's list reply holds, with the process's
// peak resident size before and after. Prints one JSON object.
//
//   vazb_capacity COUNT [ids]   the list must give COUNT names (or ids)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "vazivedereziv/vazivedereziv.h"

namespace {

// The peak resident memory of this program (VmHWM).
long max_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmHWM:") == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 3 && std::string(argv[2]) == "ids")) {
    std::fprintf(stderr, "usage: vazb_capacity COUNT [ids]\n");
    return 64;
  }
  const bool ids_only = argc == 3;
  const std::size_t expected = std::strtoul(argv[1], nullptr, 10);
  const long before = max_rss_kib();
  const auto start = std::chrono::steady_clock::now();
  DockerError error;
  const std::vector<std::string> names = Container::list(error, ids_only);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (names.size() != expected) {
    std::fprintf(stderr, "vazb_capacity: %zu names of %zu: %u %s\n", names.size(), expected, error.code,
                 error.message.c_str());
    return 1;
  }
  std::size_t name_bytes = 0;
  for (const std::string& name : names) name_bytes += name.size();
  std::printf("{\"names\": %zu, \"name_bytes\": %zu, \"seconds\": %.6f, \"max_rss_kib_before\": %ld, "
              "\"max_rss_kib\": %ld}\n",
              names.size(), name_bytes, seconds, before, max_rss_kib());
  return 0;
}
