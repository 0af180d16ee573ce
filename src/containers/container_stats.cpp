#include <time.h>

#include <cstdint>

#include "common/json_text.h"
#include "transport/exchange.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/container_streams.h"
#include "vazivedereziv/timestamps.h"

namespace detail = vazivedereziv::detail;

namespace {

using detail::member;

uint64_t count(const Json::Value& value) { return value.isUInt64() ? value.asUInt64() : 0; }

// Later minus earlier, or 0 when the counter went back (a restart).
uint64_t delta(uint64_t later, uint64_t earlier) { return later > earlier ? later - earlier : 0; }

// As the docker command computes it: the container's share of the host's
// CPU time between the two samples, times the number of CPUs.
double cpu_share(const Json::Value& now, const Json::Value& before) {
  const uint64_t used = delta(count(member(member(now, "cpu_usage"), "total_usage")),
                              count(member(member(before, "cpu_usage"), "total_usage")));
  const uint64_t system =
      delta(count(member(now, "system_cpu_usage")), count(member(before, "system_cpu_usage")));
  uint64_t cpus = count(member(now, "online_cpus"));
  if (cpus == 0) {
    const Json::Value& per_cpu = member(member(now, "cpu_usage"), "percpu_usage");
    if (per_cpu.isArray()) cpus = per_cpu.size();
  }
  if (used == 0 || system == 0) return 0;
  return static_cast<double>(used) / static_cast<double>(system) * static_cast<double>(cpus) * 100.0;
}

double cpu_share(const Json::Value& document) {
  return cpu_share(member(document, "cpu_stats"), member(document, "precpu_stats"));
}

// Whether the sample carries the previous one that the CPU share needs.
// Docker's does; Podman's one-shot sample has an empty "precpu_stats".
bool has_previous_sample(const Json::Value& document) {
  return count(member(member(document, "precpu_stats"), "system_cpu_usage")) != 0;
}

// The time between the two samples taken when the engine's sample carries
// no previous one; the engine itself takes about as long.
constexpr long kSecondSampleMs = 1000;

// Use without the page cache the kernel may drop, as the docker command
// shows it: cgroup v1 names it total_inactive_file, v2 inactive_file.
uint64_t memory_without_cache(const Json::Value& memory) {
  const uint64_t usage = count(member(memory, "usage"));
  const Json::Value& stats = member(memory, "stats");
  if (stats.isObject() && stats.isMember("total_inactive_file")) {
    const uint64_t inactive = count(stats["total_inactive_file"]);
    if (inactive < usage) return usage - inactive;
  }
  const uint64_t inactive = count(member(stats, "inactive_file"));
  return inactive < usage ? usage - inactive : usage;
}

}  // namespace

ContainerStats ContainerStats::from_json(const Json::Value& document) {
  ContainerStats sample;
  sample.cpu_percent = cpu_share(document);
  const Json::Value& memory = member(document, "memory_stats");
  sample.memory_usage = memory_without_cache(memory);
  sample.memory_limit = count(member(memory, "limit"));
  if (sample.memory_limit != 0) {
    sample.memory_percent =
        static_cast<double>(sample.memory_usage) / static_cast<double>(sample.memory_limit) * 100.0;
  }
  const Json::Value& networks = member(document, "networks");
  if (networks.isObject()) {
    for (const Json::Value& interface : networks) {
      sample.network_rx += count(member(interface, "rx_bytes"));
      sample.network_tx += count(member(interface, "tx_bytes"));
    }
  }
  // v1 writes "Read" and "Write", v2 "read" and "write".
  const Json::Value& io = member(member(document, "blkio_stats"), "io_service_bytes_recursive");
  if (io.isArray()) {
    for (const Json::Value& entry : io) {
      const Json::Value& op = member(entry, "op");
      const std::string name = op.isString() ? op.asString() : std::string();
      if (name.empty()) continue;
      if (name[0] == 'r' || name[0] == 'R') sample.block_read += count(member(entry, "value"));
      if (name[0] == 'w' || name[0] == 'W') sample.block_write += count(member(entry, "value"));
    }
  }
  sample.pids = count(member(member(document, "pids_stats"), "current"));
  const Json::Value& read = member(document, "read");
  if (read.isString()) sample.read = time_from_go(read.asString());
  return sample;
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

// One non-streamed sample of name into document. A stopped container is
// answered with a sample of zeros (Docker) or an empty body (Podman).
Sample take_sample(const std::string& name, Json::Value& document, detail::ErrorRecord error) {
  HTTPRequest request;
  request.method = HTTPRequest::GET;
  request.path = "/containers/" + detail::path_segment(name) + "/stats";
  // One sample that carries the previous one as well ("precpu_stats"), for
  // the CPU share; the engine takes about a second for it.
  request.query["stream"] = "0";
  bool nothing = false;
  document = detail::call_json_or_nothing(request, {200}, error, nothing);
  if (nothing) return Sample::stopped;
  if (document.isNull()) return Sample::failed;
  if (!document.isObject()) {
    detail::fail(error, detail::kLibraryFailure, "the engine's stats reply is not an object");
    return Sample::failed;
  }
  return Sample::taken;
}

}  // namespace

boost::optional<ContainerStats> Container::stats(const std::string& name,
                                                 boost::optional<DockerError&> error) {
  if (!check_name(name, error)) return boost::none;
  Json::Value document;
  const Sample first = take_sample(name, document, error);
  if (first == Sample::failed) return boost::none;
  if (first == Sample::stopped) return ContainerStats();
  ContainerStats sample = ContainerStats::from_json(document);
  if (!has_previous_sample(document) && sample.pids != 0) {
    // The engine gave no previous sample: a second one, a moment later,
    // makes the first its previous, so the share is of that moment and not
    // of the container's whole life.
    const timespec pause = {kSecondSampleMs / 1000, (kSecondSampleMs % 1000) * 1000000};
    nanosleep(&pause, nullptr);
    Json::Value later;
    if (take_sample(name, later, error) != Sample::taken) return boost::none;
    sample = ContainerStats::from_json(later);
    sample.cpu_percent = cpu_share(member(later, "cpu_stats"), member(document, "cpu_stats"));
  }
  return sample;
}
