// vazctl network ls|inspect|create|rm|connect|disconnect|prune.

#include <iostream>
#include <string>
#include <vector>

#include <vazivedereziv/vazivedereziv.h>

#include "engine_objects.h"
#include "vazctl.h"

namespace vazctl {

namespace {

// The filters of --filter, or a usage error.
bool filters_of(const Arguments& arguments, EngineFilters& filters) {
  // Problems are printed by usage_error, which also sets the flag behind usage_due, so callers
  // need only return kUsage on false.
  std::string problem;
  if (parse_filters(arguments.all("--filter"), filters, problem)) return true;
  usage_error("--filter", problem);
  return false;
}

}  // namespace

// Lists the networks that pass the filters in one of three forms: JSON, bare short ids, or a
// table. The JSON check comes first, so --json wins when --quiet is given too.
int run_network_ls(const Arguments& arguments) {
  EngineFilters filters;
  if (!filters_of(arguments, filters)) return kUsage;
  Outcome outcome;
  // An empty vector may mean no match or a failed request. Only the outcome tells them apart, so
  // it has to be checked before anything is printed.
  const std::vector<Network> networks = Network::list(filters, outcome.record);
  if (outcome.failed()) return report("network ls", outcome.record);
  if (arguments.has("--json")) {
    Json::Value list(Json::arrayValue);
    for (const Network& network : networks) list.append(network.to_json());
    print_json(list);
    return kOk;
  }
  if (arguments.has("--quiet")) {
    for (const Network& network : networks) std::cout << short_id(network.id) << "\n";
    std::cout << std::flush;
    return kOk;
  }
  std::vector<std::vector<std::string>> rows;
  for (const Network& network : networks) {
    rows.push_back({short_id(network.id), network.name, network.driver, network.scope});
  }
  print_table({"NETWORK ID", "NAME", "DRIVER", "SCOPE"}, rows);
  return kOk;
}

// Gathers the documents in one array, so that several operands still print as a single JSON value.
// A network that fails to load is reported on standard error and turns the status into kFailed,
// while the others go on; an unreachable engine ends the loop at once.
int run_network_inspect(const Arguments& arguments) {
  Json::Value list(Json::arrayValue);
  const int status = for_each_operand(arguments.operands, [&list](const std::string& name) {
    Outcome outcome;
    const boost::shared_ptr<Network> network = Network::load(name, outcome.record);
    if (!network) return report(name, outcome.record);
    list.append(network->to_json());
    return kOk;
  });
  // What was found is shown even when another one was not, as docker does.
  if (!list.empty() || status == kOk) print_json(list);
  return status;
}

// Needs at least one operand, the network's name, since operands[0] is read without a look at the
// count. Labels, options and address ranges are checked before the engine is called, so a usage
// error creates nothing.
int run_network_create(const Arguments& arguments) {
  Network::CreateOptions options;
  options.name = arguments.operands[0];
  options.driver = arguments.value("--driver");
  options.internal = arguments.has("--internal");
  options.attachable = arguments.has("--attachable");
  std::string problem;
  if (!parse_pairs(arguments.all("--label"), "--label", true, options.labels, problem)) {
    return usage_error("--label", problem);
  }
  if (!parse_pairs(arguments.all("--opt"), "--opt", false, options.options, problem)) {
    return usage_error("--opt", problem);
  }
  const std::vector<std::string> subnets = arguments.all("--subnet");
  const std::vector<std::string> gateways = arguments.all("--gateway");
  // The i-th gateway belongs to the i-th range, as with the docker command.
  if (gateways.size() > subnets.size()) {
    return usage_error("--gateway", "every gateway needs a --subnet it lies in");
  }
  // Ranges without a gateway of their own get an empty string: with two --subnet and one
  // --gateway, index 0 takes the gateway and index 1, not below the gateway count of 1, is left
  // empty.
  for (std::size_t index = 0; index < subnets.size(); ++index) {
    options.subnets.push_back({subnets[index], index < gateways.size() ? gateways[index] : std::string()});
  }
  Outcome outcome;
  const std::string id = Network::create(options, outcome.record);
  // An empty id is the sign of failure here; the record then holds the reason.
  if (id.empty()) return report(options.name, outcome.record);
  std::cout << id << std::endl;
  return kOk;
}

// Each name is printed and flushed as soon as its network is gone, so the output stays true even
// if a later operand fails or the engine stops answering.
int run_network_rm(const Arguments& arguments) {
  return for_each_operand(arguments.operands, [](const std::string& name) {
    Outcome outcome;
    if (!Network::remove(name, outcome.record)) return report(name, outcome.record);
    std::cout << name << std::endl;
    return kOk;
  });
}

// Takes the network first and the container second; both operands must be present. A failure is
// reported under the network's name, even when the container is the cause.
int run_network_connect(const Arguments& arguments) {
  const std::string& network = arguments.operands[0];
  const std::string& container = arguments.operands[1];
  Outcome outcome;
  if (!Network::connect(network, container, arguments.all("--alias"), outcome.record)) {
    return report(network, outcome.record);
  }
  return kOk;
}

int run_network_disconnect(const Arguments& arguments) {
  const std::string& network = arguments.operands[0];
  const std::string& container = arguments.operands[1];
  Outcome outcome;
  if (!Network::disconnect(network, container, arguments.has("--force"), outcome.record)) {
    return report(network, outcome.record);
  }
  return kOk;
}

// The filters are parsed before the question is asked, so that a mistyped one is refused without
// troubling the user. Any answer but go ends the command before the engine is asked to delete.
int run_network_prune(const Arguments& arguments) {
  EngineFilters filters;
  if (!filters_of(arguments, filters)) return kUsage;
  const PruneAnswer answer = confirm_prune(
      arguments.has("--force"), "This will remove all custom networks not used by at least one container.");
  if (answer != PruneAnswer::go) return unconfirmed_status(answer);
  Outcome outcome;
  const boost::optional<Network::PruneReport> pruned = Network::prune(filters, outcome.record);
  if (!pruned) return report("network prune", outcome.record);
  if (arguments.has("--json")) {
    print_json(pruned->to_json());
    return kOk;
  }
  // The heading is left out when nothing was deleted, so an empty prune prints nothing and still
  // returns kOk.
  if (!pruned->deleted.empty()) {
    std::cout << "Deleted Networks:\n";
    for (const std::string& name : pruned->deleted) std::cout << name << "\n";
  }
  std::cout << std::flush;
  return kOk;
}

}  // namespace vazctl
