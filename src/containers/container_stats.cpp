#include <time.h>

#include <cstdint>

#include <map>
#include <string_view>
#include <utility>

#include "common/json_node.h"
#include "common/json_text.h"
#include "containers/stats_reader.h"
#include "transport/exchange.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/container_streams.h"
#include "vazivedereziv/timestamps.h"

namespace detail = vazivedereziv::detail;

namespace {

// What one sample of the engine gives: the record, and the CPU counters the
// share of the record is computed from (kept to compute it again against a
// later sample).
struct CpuCounters {
  uint64_t total = 0;   // "cpu_usage"/"total_usage"
  uint64_t system = 0;  // "system_cpu_usage"
  // "online_cpus", or the length of "cpu_usage"/"percpu_usage" without it.
  uint64_t cpus = 0;
};

struct StatsSample {
  ContainerStats stats;
  CpuCounters now;     // "cpu_stats"
  CpuCounters before;  // "precpu_stats"
};

// The time between the two samples taken when the engine's sample carries
// no previous one; the engine itself takes about as long.
constexpr long kSecondSampleMs = 1000;

// Later minus earlier, or 0 when the counter went back (a restart).
uint64_t delta(uint64_t later, uint64_t earlier) { return later > earlier ? later - earlier : 0; }

// As the docker command computes it: the container's share of the host's
// CPU time between the two samples, times the number of CPUs.
double cpu_share(const CpuCounters& now, const CpuCounters& before) {
  const uint64_t used = delta(now.total, before.total);
  const uint64_t system = delta(now.system, before.system);
  if (used == 0 || system == 0) return 0;
  return static_cast<double>(used) / static_cast<double>(system) * static_cast<double>(now.cpus) * 100.0;
}

// One reading for the fast parser's document and the JSON library's value
// (json_node.h); a member looked up by name is the last of its key, as for
// the JSON library.
template <class Node>
CpuCounters read_cpu(const Node& cpu) {
  CpuCounters counters;
  const Node usage = cpu.member("cpu_usage");
  counters.total = usage.member("total_usage").uint64();
  counters.system = cpu.member("system_cpu_usage").uint64();
  counters.cpus = cpu.member("online_cpus").uint64();
  if (counters.cpus == 0) counters.cpus = usage.member("percpu_usage").size();
  return counters;
}

// Use without the page cache the kernel may drop, as the docker command
// shows it: cgroup v1 names it total_inactive_file, v2 inactive_file.
template <class Node>
uint64_t memory_without_cache(const Node& memory) {
  const uint64_t usage = memory.member("usage").uint64();
  const Node stats = memory.member("stats");
  if (stats.has_member("total_inactive_file")) {
    const uint64_t inactive = stats.member("total_inactive_file").uint64();
    if (inactive < usage) return usage - inactive;
  }
  const uint64_t inactive = stats.member("inactive_file").uint64();
  return inactive < usage ? usage - inactive : usage;
}

template <class Node>
StatsSample read_sample(const Node& document) {
  StatsSample sample;
  ContainerStats& stats = sample.stats;
  sample.now = read_cpu(document.member("cpu_stats"));
  sample.before = read_cpu(document.member("precpu_stats"));
  stats.cpu_percent = cpu_share(sample.now, sample.before);
  const Node memory = document.member("memory_stats");
  stats.memory_usage = memory_without_cache(memory);
  stats.memory_limit = memory.member("limit").uint64();
  if (stats.memory_limit != 0) {
    stats.memory_percent =
        static_cast<double>(stats.memory_usage) / static_cast<double>(stats.memory_limit) * 100.0;
  }
  // Per interface; of a name given twice the last one counts.
  std::map<std::string, std::pair<uint64_t, uint64_t>> interfaces;
  document.member("networks").members([&interfaces](std::string_view name, const Node& interface) {
    interfaces[std::string(name)] = {interface.member("rx_bytes").uint64(), interface.member("tx_bytes").uint64()};
  });
  for (const auto& interface : interfaces) {
    stats.network_rx += interface.second.first;
    stats.network_tx += interface.second.second;
  }
  // v1 writes "Read" and "Write", v2 "read" and "write".
  document.member("blkio_stats").member("io_service_bytes_recursive").items([&stats](const Node& entry) {
    const std::string_view op = entry.member("op").text();
    if (op.empty()) return;
    if (op[0] == 'r' || op[0] == 'R') stats.block_read += entry.member("value").uint64();
    if (op[0] == 'w' || op[0] == 'W') stats.block_write += entry.member("value").uint64();
  });
  stats.pids = document.member("pids_stats").member("current").uint64();
  const Node read = document.member("read");
  if (read.is_string()) stats.read = time_from_go(std::string(read.text()));
  return sample;
}

// Reads the text of a stats reply straight from the fast parser's
// document (the JSON library's reader where it refuses the text); false
// for text that is no JSON object.
bool read_sample_text(const std::string& text, StatsSample& sample) {
  return detail::read_engine_json(text, [&sample](const auto& document) {
    if (!document.is_object()) return false;
    sample = read_sample(document);
    return true;
  });
}

}  // namespace

bool detail::read_stats_text(const std::string& text, ContainerStats& stats) {
  StatsSample sample;
  if (!read_sample_text(text, sample)) return false;
  stats = sample.stats;
  return true;
}

ContainerStats ContainerStats::from_json(const Json::Value& document) {
  return read_sample(detail::ValueNode(document)).stats;
}

Json::Value ContainerStats::to_json() const {
  Json::Value json(Json::objectValue);
  json["cpu_percent"] = cpu_percent;
  json["memory_usage"] = Json::UInt64(memory_usage);
  json["memory_limit"] = Json::UInt64(memory_limit);
  json["memory_percent"] = memory_percent;
  json["network_rx"] = Json::UInt64(network_rx);
  json["network_tx"] = Json::UInt64(network_tx);
  json["block_read"] = Json::UInt64(block_read);
  json["block_write"] = Json::UInt64(block_write);
  json["pids"] = Json::UInt64(pids);
  json["read"] = time_to_go(read);
  return json;
}

namespace {

enum class Sample { taken, stopped, failed };

// One non-streamed sample of name. A stopped container is answered with a
// sample of zeros (Docker) or an empty body (Podman).
Sample take_sample(const std::string& name, StatsSample& sample, detail::ErrorRecord error) {
  HTTPRequest request;
  request.method = HTTPRequest::GET;
  request.path = "/containers/" + detail::path_segment(name) + "/stats";
  // One sample that carries the previous one as well ("precpu_stats"), for
  // the CPU share; the engine takes about a second for it.
  request.query["stream"] = "0";
  bool nothing = false;
  bool object = true;
  const detail::BodyRead read = [&sample, &object](const std::string& text) {
    if (read_sample_text(text, sample)) return true;
    // JSON that is no object is named as such; what is no JSON keeps its text.
    Json::Value document;
    object = !detail::parse_json(text, document, false) || document.isObject();
    return false;
  };
  if (!detail::call_read_or_nothing(request, {200}, error, read, nothing)) {
    if (!object) detail::fail(error, detail::kLibraryFailure, "the engine's stats reply is not an object");
    return Sample::failed;
  }
  return nothing ? Sample::stopped : Sample::taken;
}

}  // namespace

boost::optional<ContainerStats> Container::stats(const std::string& name,
                                                 boost::optional<DockerError&> error) {
  if (!check_name(name, error)) return boost::none;
  StatsSample first;
  const Sample taken = take_sample(name, first, error);
  if (taken == Sample::failed) return boost::none;
  if (taken == Sample::stopped) return ContainerStats();
  // Docker's sample carries the previous one; Podman's one-shot sample has
  // an empty "precpu_stats".
  if (first.before.system == 0 && first.stats.pids != 0) {
    // The engine gave no previous sample: a second one, a moment later,
    // makes the first its previous, so the share is of that moment and not
    // of the container's whole life.
    const timespec pause = {kSecondSampleMs / 1000, (kSecondSampleMs % 1000) * 1000000};
    nanosleep(&pause, nullptr);
    StatsSample later;
    if (take_sample(name, later, error) != Sample::taken) return boost::none;
    later.stats.cpu_percent = cpu_share(later.now, first.now);
    return later.stats;
  }
  return first.stats;
}
