#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "watch.h"

namespace vazctl {

namespace {

// As the docker command writes sizes: memory in binary units ("1.5MiB"),
// transfers in decimal ones ("2.3kB").
std::string size_text(uint64_t bytes, bool binary) {
  static const char* const binary_units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  static const char* const decimal_units[] = {"B", "kB", "MB", "GB", "TB"};
  const double step = binary ? 1024.0 : 1000.0;
  double amount = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (amount >= step && unit + 1 < 5) {
    amount /= step;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f%s" : "%.4g%s", amount,
                binary ? binary_units[unit] : decimal_units[unit]);
  return text;
}

std::string percent_text(double percent) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f%%", percent);
  return text;
}

// The sample's record with the container's name, without the members
// --json does not document (memory_percent, read).
Json::Value json_row(const std::string& name, const ContainerStats& sample) {
  Json::Value row = sample.to_json();
  row.removeMember("memory_percent");
  row.removeMember("read");
  row["name"] = name;
  return row;
}

// The names of the running containers, sorted; kOk, or the code of the
// report made of the failure.
int running_names(std::vector<std::string>& names) {
  Outcome listing;
  const std::vector<std::string> ids = Container::list(listing.record, true);
  if (listing.failed()) return report("containers", listing.record);
  for (const std::string& id : ids) {
    Outcome inspecting;
    const boost::shared_ptr<Container> container = Container::load(id, inspecting.record);
    if (container) {
      if (container->running && !container->paused) names.push_back(container->name);
    } else if (inspecting.failed() && inspecting.record.code == 0) {
      return report(short_id(id), inspecting.record);
    }
    // A container removed since the list, or one the engine cannot
    // describe just now, is not shown.
  }
  std::sort(names.begin(), names.end());
  return kOk;
}

}  // namespace

int run_stats(const Arguments& arguments) {
  for (const std::string& name : arguments.operands) {
    if (!check_container_name("stats", name)) return kUsage;
  }
  std::vector<std::string> names = arguments.operands;
  if (names.empty()) {
    // As the docker command: every running container, by name.
    const int listed = running_names(names);
    if (listed != kOk) return listed;
  }
  Json::Value rows_json(Json::arrayValue);
  std::vector<std::vector<std::string>> rows;
  const int status = for_each_operand(names, [&](const std::string& name) {
    Outcome outcome;
    const boost::optional<ContainerStats> sample = Container::stats(name, outcome.record);
    if (!sample) return report(name, outcome.record);
    rows_json.append(json_row(name, *sample));
    rows.push_back({name, percent_text(sample->cpu_percent),
                    size_text(sample->memory_usage, true) + " / " + size_text(sample->memory_limit, true),
                    percent_text(sample->memory_percent),
                    size_text(sample->network_rx, false) + " / " + size_text(sample->network_tx, false),
                    size_text(sample->block_read, false) + " / " + size_text(sample->block_write, false),
                    std::to_string(sample->pids)});
    return kOk;
  });
  // No table at all when the engine gave no reply.
  if (status == kUnreachable) return status;
  if (arguments.has("--json")) {
    print_json(rows_json);
  } else if (!rows.empty() || arguments.operands.empty()) {
    print_table({"NAME", "CPU %", "MEM USAGE / LIMIT", "MEM %", "NET I/O", "BLOCK I/O", "PIDS"}, rows);
  }
  return status;
}

}  // namespace vazctl
