// vazctl volume ls|inspect|create|rm|prune.

#include <iostream>
#include <string>
#include <vector>

#include <vazivedereziv/vazivedereziv.h>

#include "engine_objects.h"
#include "vazctl.h"

namespace vazctl {

// Gets the volumes through Volume::list and prints them in one of three forms: JSON, bare names or
// a table. --json is tested first, so it wins when --quiet is given too.
int run_volume_ls(const Arguments& arguments) {
  EngineFilters filters;
  std::string problem;
  if (!parse_filters(arguments.all("--filter"), filters, problem)) return usage_error("--filter", problem);
  Outcome outcome;
  const std::vector<Volume> volumes = Volume::list(filters, outcome.record);
  // An empty vector may just mean no volume matched, so failure is read from the outcome and not
  // from the list.
  if (outcome.failed()) return report("volume ls", outcome.record);
  if (arguments.has("--json")) {
    Json::Value list(Json::arrayValue);
    for (const Volume& volume : volumes) list.append(volume.to_json());
    print_json(list);
    return kOk;
  }
  if (arguments.has("--quiet")) {
    for (const Volume& volume : volumes) std::cout << volume.name << "\n";
    std::cout << std::flush;
    return kOk;
  }
  std::vector<std::vector<std::string>> rows;
  for (const Volume& volume : volumes) rows.push_back({volume.driver, volume.name});
  print_table({"DRIVER", "VOLUME NAME"}, rows);
  return kOk;
}

// Gathers the loaded volumes in one array while for_each_operand turns each name into a status.
int run_volume_inspect(const Arguments& arguments) {
  Json::Value list(Json::arrayValue);
  const int status = for_each_operand(arguments.operands, [&list](const std::string& name) {
    Outcome outcome;
    const boost::shared_ptr<Volume> volume = Volume::load(name, outcome.record);
    if (!volume) return report(name, outcome.record);
    list.append(volume->to_json());
    return kOk;
  });
  // What did load is printed even when another name failed: with "a" found and "b" not, the array
  // holds "a" and the failing status is still returned. If nothing loaded and the status is a
  // failure, standard output stays empty.
  if (!list.empty() || status == kOk) print_json(list);
  return status;
}

int run_volume_create(const Arguments& arguments) {
  Volume::CreateOptions options;
  // Only the first operand is read; without one the name keeps its default, and errors are then
  // reported under "volume create".
  if (!arguments.operands.empty()) options.name = arguments.operands[0];
  options.driver = arguments.value("--driver");
  std::string problem;
  if (!parse_pairs(arguments.all("--label"), "--label", true, options.labels, problem)) {
    return usage_error("--label", problem);
  }
  if (!parse_pairs(arguments.all("--opt"), "--opt", false, options.driver_options, problem)) {
    return usage_error("--opt", problem);
  }
  Outcome outcome;
  const boost::shared_ptr<Volume> volume = Volume::create(options, outcome.record);
  if (!volume) return report(options.name.empty() ? "volume create" : options.name, outcome.record);
  // Prints the name from the returned volume, since the options may hold none.
  std::cout << volume->name << std::endl;
  return kOk;
}

int run_volume_rm(const Arguments& arguments) {
  const bool force = arguments.has("--force");
  return for_each_operand(arguments.operands, [force](const std::string& name) {
    Outcome outcome;
    if (!Volume::remove(name, force, outcome.record)) return report(name, outcome.record);
    // Flushed per name, so the output shows what was already removed if a later name fails.
    std::cout << name << std::endl;
    return kOk;
  });
}

int run_volume_prune(const Arguments& arguments) {
  EngineFilters filters;
  std::string problem;
  if (!parse_filters(arguments.all("--filter"), filters, problem)) return usage_error("--filter", problem);
  // The filters are parsed by now, so a malformed one ends the command before confirm_prune runs.
  const PruneAnswer answer = confirm_prune(
      arguments.has("--force"), "This will remove all local volumes not used by at least one container.");
  if (answer != PruneAnswer::go) return unconfirmed_status(answer);
  Outcome outcome;
  const boost::optional<Volume::PruneReport> pruned = Volume::prune(filters, outcome.record);
  // An unset report means failure; a prune that deleted nothing has a report and still prints the
  // total below.
  if (!pruned) return report("volume prune", outcome.record);
  if (arguments.has("--json")) {
    print_json(pruned->to_json());
    return kOk;
  }
  if (!pruned->deleted.empty()) {
    std::cout << "Deleted Volumes:\n";
    for (const std::string& name : pruned->deleted) std::cout << name << "\n";
    std::cout << "\n";
  }
  std::cout << "Total reclaimed space: " << human_bytes(pruned->space_reclaimed) << std::endl;
  return kOk;
}

}  // namespace vazctl
