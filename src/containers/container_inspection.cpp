/*
 * Turns the engine's inspection document of a container into a ContainerInspection and writes such
 * a record back as JSON. Raw text enters through read_inspection_text and a built Json::Value
 * through from_json; both end in read_document, which walks the members once and hands the nested
 * sections to their own readers. The readers are templates over the node type, so one set of rules
 * serves both sources. Parts that must start as constructed are reset through fresh, while lists
 * and maps are cleared by the readers that fill them. to_json writes under the same keys that the
 * readers look for.
 */
#include "vazivedereziv/container_inspection.h"

#include <string_view>
#include <tuple>
#include <utility>

#include "common/json_node.h"
#include "containers/inspection_reader.h"
#include "timestamps/engine_time.h"
#include "vazivedereziv/timestamps.h"

namespace vazivedereziv {
namespace detail {

namespace {

// Each reader below assigns every member it meets, whatever its kind, so
// that of a key given twice the last one counts, as for the JSON library.

// Appended to the emptied string: cheaper than the string's own assign,
// which allows for the text lying inside the string (a document's text
// never does).
void assign(std::string& field, std::string_view text) {
  // An empty text still clears the field, so it replaces an earlier value. A default string_view
  // holds a null pointer, which the test keeps away from append.
  field.clear();
  if (!text.empty()) field.append(text.data(), text.size());
}

// An empty text gives not_a_date_time, the value of a default ptime.
boost::posix_time::ptime time_of(std::string_view text) {
  if (text.empty()) return boost::posix_time::ptime();
  // The engine's own form straight from the document's bytes; only another
  // form pays for the copy that time_from_go takes.
  boost::posix_time::ptime time;
  if (time_from_engine_form(text, time)) return time;
  return time_from_go(std::string(text));
}

// Readies part for a member's value: the part of a new record is as
// constructed already; of a key given twice the last one counts as a
// whole, so the second one starts over.
template <class Part>
Part& fresh(Part& part, bool& seen) {
  // With a first "State" of {"Running":true} and a second of {"Pid":7}, the second call resets the
  // part, so running does not carry over. The flag has to outlive the single member, which is why
  // callers declare it outside the walk's lambda.
  if (seen) part = Part();
  seen = true;
  return part;
}

// Room for the elements of an array, up to a few dozen: engine documents
// hold short lists, and an odd one of millions of elements of another
// kind must not reserve memory for them all.
template <class Node>
std::size_t reserved(const Node array) {
  // Three elements reserve 3 places, five million reserve 64. This is only the first allocation: a
  // longer list of matching elements still grows past it.
  const std::size_t elements = array.size();
  return elements < 64 ? elements : 64;
}

// Elements that are not strings leave no gap: ["a", 1, "b"] gives a and b, so positions can differ
// from the document's.
template <class Node>
void read_strings(const Node node, std::vector<std::string>& strings) {
  strings.clear();
  strings.reserve(reserved(node));
  node.items([&strings](const Node item) {
    if (item.is_string()) strings.emplace_back(item.text());
  });
}

template <class Node>
void read_labels(const Node node, std::map<std::string, std::string>& labels) {
  labels.clear();
  node.members([&labels](std::string_view key, const Node value) {
    if (value.is_string()) {
      // The engine writes the labels in order (see read_port_bindings).
      const std::size_t before = labels.size();
      // A key greater than all before it goes in at the hint without a search. For a key already
      // present emplace_hint returns the old element unchanged, so the size tells the cases apart:
      // with a given as x and then as y, the size stays 1 and the value is overwritten with y.
      const auto placed = labels.emplace_hint(labels.end(), std::piecewise_construct, std::forward_as_tuple(key),
                                              std::forward_as_tuple(value.text()));
      // Of a key given twice the last one counts.
      if (labels.size() == before) assign(placed->second, value.text());
    } else {
      // A key given first as a string and then as another kind must end up absent. Erasing a key
      // that was never there does nothing.
      labels.erase(std::string(key));
    }
  });
}

// REQUIRES: health as constructed.
template <class Node>
void read_health(const Node node, ContainerInspection::Health& health) {
  node.members([&health](std::string_view key, const Node value) {
    if (is(key, "Status")) {
      assign(health.status, value.text());
    } else if (is(key, "FailingStreak")) {
      health.failing_streak = value.int64();
    } else if (is(key, "Log")) {
      // The last check counts.
      Node last;
      // The walk overwrites last with each check, so after three checks it holds the third. With
      // no checks it stays a default-constructed node, and the two reads below work on that.
      value.items([&last](const Node check) { last = check; });
      health.exit_code = last.member("ExitCode").int64();
      assign(health.output, last.member("Output").text());
    }
  });
}

// REQUIRES: state as constructed.
template <class Node>
void read_state(const Node node, ContainerInspection::State& state) {
  bool health_seen = false;
  node.members([&state, &health_seen](std::string_view key, const Node value) {
    // The key's length picks the few names worth comparing, here and in the readers below. A new
    // member has to go under the case of its exact length: "StartedAt" has 9 characters and would
    // never match under case 8. Keys of other lengths meet no case and are ignored.
    switch (key.size()) {
      case 3:
        if (is(key, "Pid")) state.pid = value.int64();
        break;
      case 4:
        if (is(key, "Dead")) state.dead = value.flag(false);
        break;
      case 5:
        if (is(key, "Error")) assign(state.error, value.text());
        break;
      case 6:
        if (is(key, "Status")) {
          assign(state.status, value.text());
        } else if (is(key, "Paused")) {
          state.paused = value.flag(false);
        } else if (is(key, "Health")) {
          read_health(value, fresh(state.health, health_seen));
        }
        break;
      case 7:
        if (is(key, "Running")) state.running = value.flag(false);
        break;
      case 8:
        if (is(key, "ExitCode")) state.exit_code = value.int64();
        break;
      case 9:
        if (is(key, "OOMKilled")) {
          state.oom_killed = value.flag(false);
        } else if (is(key, "StartedAt")) {
          state.started_at = time_of(value.text());
        }
        break;
      case 10:
        if (is(key, "Restarting")) {
          state.restarting = value.flag(false);
        } else if (is(key, "FinishedAt")) {
          state.finished_at = time_of(value.text());
        }
        break;
    }
  });
}

// REQUIRES: record.config and record.image as constructed.
template <class Node>
void read_config(const Node node, ContainerInspection& record) {
  ContainerInspection::Config& config = record.config;
  node.members([&](std::string_view key, const Node value) {
    switch (key.size()) {
      case 3:
        if (is(key, "Cmd")) {
          read_strings(value, config.cmd);
        } else if (is(key, "Env")) {
          read_strings(value, config.env);
        }
        break;
      case 4:
        if (is(key, "User")) assign(config.user, value.text());
        break;
      case 5:
        // This lands in the record itself, outside config, so replacing config does not reset it;
        // read_document clears it separately.
        if (is(key, "Image")) assign(record.image, value.text());
        break;
      case 6:
        if (is(key, "Labels")) read_labels(value, config.labels);
        break;
      case 10:
        if (is(key, "Entrypoint")) {
          read_strings(value, config.entrypoint);
        } else if (is(key, "WorkingDir")) {
          assign(config.working_dir, value.text());
        }
        break;
    }
  });
}

// A port whose value holds no address objects still gets an entry, with an empty list, and to_json
// writes it as [].
template <class Node>
void read_port_bindings(const Node node, std::map<std::string, std::vector<ContainerInspection::HostPort>>& ports) {
  ports.clear();
  node.members([&ports](std::string_view key, const Node value) {
    // The engine writes the ports in order: each goes in at the end without
    // a search (the hint falls back to one for any other order).
    std::vector<ContainerInspection::HostPort>& addresses =
        ports.emplace_hint(ports.end(), std::piecewise_construct, std::forward_as_tuple(key), std::tuple<>())->second;
    // For a port given twice the reference is to the existing entry, so this drops the addresses
    // of the first.
    addresses.clear();
    addresses.reserve(reserved(value));
    value.items([&addresses](const Node item) {
      if (!item.is_object()) return;
      // Filled in place: a record built aside and moved in costs its strings twice.
      ContainerInspection::HostPort& address = addresses.emplace_back();
      item.members([&address](std::string_view name, const Node member) {
        if (is(name, "HostIp")) {
          assign(address.host_ip, member.text());
        } else if (is(name, "HostPort")) {
          assign(address.host_port, member.text());
        }
      });
    });
  });
}

// REQUIRES: host as constructed.
template <class Node>
void read_host_config(const Node node, ContainerInspection::HostConfig& host) {
  node.members([&host](std::string_view key, const Node value) {
    switch (key.size()) {
      case 5:
        if (is(key, "Binds")) read_strings(value, host.binds);
        break;
      case 6:
        if (is(key, "Memory")) host.memory = value.int64();
        break;
      case 9:
        if (is(key, "CpuShares")) host.cpu_shares = value.int64();
        break;
      case 10:
        if (is(key, "Privileged")) host.privileged = value.flag(false);
        break;
      case 11:
        if (is(key, "NetworkMode")) assign(host.network_mode, value.text());
        break;
      case 12:
        if (is(key, "PortBindings")) read_port_bindings(value, host.port_bindings);
        break;
      case 13:
        if (is(key, "RestartPolicy")) {
          // The policy is kept in two plain fields, so they are reset here instead of through
          // fresh. After {"Name":"on-failure","MaximumRetryCount":5} a second policy of
          // {"Name":"always"} leaves the count at 0, not 5.
          host.restart_policy.clear();
          host.restart_maximum_retry_count = 0;
          value.members([&host](std::string_view name, const Node member) {
            if (is(name, "Name")) {
              assign(host.restart_policy, member.text());
            } else if (is(name, "MaximumRetryCount")) {
              host.restart_maximum_retry_count = member.int64();
            }
          });
        }
        break;
    }
  });
}

template <class Node>
void read_mounts(const Node node, std::vector<ContainerInspection::Mount>& mounts) {
  mounts.clear();
  mounts.reserve(reserved(node));
  node.items([&mounts](const Node item) {
    // An item of another kind adds no mount, whereas an empty object adds one with its constructed
    // values.
    if (!item.is_object()) return;
    ContainerInspection::Mount& mount = mounts.emplace_back();
    item.members([&mount](std::string_view key, const Node value) {
      switch (key.size()) {
        case 2:
          if (is(key, "RW")) mount.rw = value.flag(false);
          break;
        case 4:
          if (is(key, "Type")) {
            assign(mount.type, value.text());
          } else if (is(key, "Name")) {
            assign(mount.name, value.text());
          } else if (is(key, "Mode")) {
            assign(mount.mode, value.text());
          }
          break;
        case 6:
          if (is(key, "Source")) {
            assign(mount.source, value.text());
          } else if (is(key, "Driver")) {
            assign(mount.driver, value.text());
          }
          break;
        case 11:
          if (is(key, "Destination")) {
            assign(mount.destination, value.text());
          } else if (is(key, "Propagation")) {
            assign(mount.propagation, value.text());
          }
          break;
      }
    });
  });
}

// REQUIRES: network as constructed.
template <class Node>
void read_network(const Node node, ContainerInspection::Network& network) {
  node.members([&network](std::string_view key, const Node value) {
    switch (key.size()) {
      case 7:
        if (is(key, "Gateway")) {
          assign(network.gateway, value.text());
        } else if (is(key, "Aliases")) {
          read_strings(value, network.aliases);
        }
        break;
      case 9:
        if (is(key, "NetworkID")) {
          assign(network.network_id, value.text());
        } else if (is(key, "IPAddress")) {
          assign(network.ip_address, value.text());
        }
        break;
      case 10:
        if (is(key, "EndpointID")) {
          assign(network.endpoint_id, value.text());
        } else if (is(key, "MacAddress")) {
          assign(network.mac_address, value.text());
        }
        break;
      case 11:
        if (is(key, "IPPrefixLen")) network.ip_prefix_len = value.int64();
        break;
      case 17:
        if (is(key, "GlobalIPv6Address")) assign(network.global_ipv6_address, value.text());
        break;
    }
  });
}

// Takes the whole "NetworkSettings" object and keeps just the map under "Networks". The first
// clear covers a repeated "NetworkSettings" that lacks "Networks", the one inside the walk a
// repeated "Networks".
template <class Node>
void read_networks(const Node node, std::map<std::string, ContainerInspection::Network>& networks) {
  networks.clear();
  node.members([&networks](std::string_view key, const Node settings) {
    if (!is(key, "Networks")) return;
    networks.clear();
    settings.members([&networks](std::string_view name, const Node value) {
      if (value.is_object()) {
        // try_emplace leaves an existing entry as it is, so a repeated name needs the reset below
        // before read_network. Without it the first entry's gateway would survive a second entry
        // that has none.
        const auto placed = networks.try_emplace(std::string(name));
        // Of a name given twice the last one counts, as a whole.
        if (!placed.second) placed.first->second = ContainerInspection::Network();
        read_network(value, placed.first->second);
      } else {
        networks.erase(std::string(name));
      }
    });
  });
}

// REQUIRES: record as constructed (its callers' records are new).
template <class Node>
void read_document(const Node document, ContainerInspection& record) {
  // One flag for each part whose reader requires it as constructed. Mounts and networks need none,
  // as their readers clear the target.
  bool state_seen = false, config_seen = false, host_seen = false;
  document.members([&](std::string_view key, const Node value) {
    switch (key.size()) {
      case 2:
        if (is(key, "Id")) assign(record.id, value.text());
        break;
      case 4:
        if (is(key, "Name")) {
          // Just one slash is removed: "/web" becomes web, and a name without the slash is taken
          // as it is. A lone "/" becomes empty, which read_inspection_text refuses.
          const std::string_view name = value.text();
          // The engine writes the name with a leading "/".
          assign(record.name, !name.empty() && name[0] == '/' ? name.substr(1) : name);
        }
        break;
      case 5:
        if (is(key, "Image")) {
          assign(record.image_id, value.text());
        } else if (is(key, "State")) {
          read_state(value, fresh(record.state, state_seen));
        }
        break;
      case 6:
        if (is(key, "Config")) {
          // fresh resets record.config but not record.image, which read_config also fills. Without
          // this line a first "Config" with an "Image" and a second without one would leave the
          // first one's image beside the second one's settings.
          if (config_seen) record.image.clear();
          fresh(record.config, config_seen);
          read_config(value, record);
        } else if (is(key, "Mounts")) {
          read_mounts(value, record.mounts);
        }
        break;
      case 7:
        if (is(key, "Created")) record.created = time_of(value.text());
        break;
      case 10:
        if (is(key, "HostConfig")) read_host_config(value, fresh(record.host_config, host_seen));
        break;
      case 15:
        if (is(key, "NetworkSettings")) read_networks(value, record.networks);
        break;
    }
  });
}

Json::Value strings_json(const std::vector<std::string>& strings) {
  Json::Value json(Json::arrayValue);
  for (const std::string& text : strings) json.append(text);
  return json;
}

}  // namespace

// Returns false from the reader for a document that is no object or ends without an id or a name.
// The record can be partly filled by then, so a caller has to drop it on failure, and it must be
// newly constructed on entry. The generic lambda takes whatever node type read_engine_json passes.
bool read_inspection_text(const std::string& text, ContainerInspection& record) {
  return read_engine_json(text, [&record](const auto& document) {
    if (!document.is_object()) return false;
    read_document(document, record);
    // Checked after the walk, since members may come in any order and a repeated one may replace a
    // good value with an empty one.
    return !record.id.empty() && !record.name.empty();
  });
}

}  // namespace detail
}  // namespace vazivedereziv

// Makes no check of the result, unlike read_inspection_text: without an "Id" or "Name" the record
// comes back with those fields as constructed. ValueNode lets the shared readers walk a
// Json::Value that is already built.
ContainerInspection ContainerInspection::from_json(const Json::Value& document) {
  ContainerInspection record;
  vazivedereziv::detail::read_document(vazivedereziv::detail::ValueNode(document), record);
  return record;
}

// Restores the nesting that the record flattens: image returns under "Config" and the two restart
// fields to an object of their own. Sections are written even when their fields are empty, except
// "Health".
Json::Value ContainerInspection::to_json() const {
  using vazivedereziv::detail::strings_json;
  Json::Value json(Json::objectValue);
  json["Id"] = id;
  // Puts back the slash that read_document strips, so web is written as "/web" and reads as web
  // again.
  json["Name"] = "/" + name;
  json["Image"] = image_id;
  json["Created"] = time_to_go(created);

  // The reference stays valid while json gains more members, because Json::Value holds them in a
  // map. The sections below rely on this too.
  Json::Value& state_json = json["State"] = Json::Value(Json::objectValue);
  state_json["Status"] = state.status;
  state_json["Running"] = state.running;
  state_json["Paused"] = state.paused;
  state_json["Restarting"] = state.restarting;
  state_json["OOMKilled"] = state.oom_killed;
  state_json["Dead"] = state.dead;
  state_json["Pid"] = Json::Int64(state.pid);
  state_json["ExitCode"] = Json::Int64(state.exit_code);
  state_json["Error"] = state.error;
  state_json["StartedAt"] = time_to_go(state.started_at);
  state_json["FinishedAt"] = time_to_go(state.finished_at);
  // Without a status the whole object is left out, along with any streak, exit code or output the
  // record holds.
  if (!state.health.status.empty()) {
    Json::Value& health = state_json["Health"] = Json::Value(Json::objectValue);
    health["Status"] = state.health.status;
    health["FailingStreak"] = Json::Int64(state.health.failing_streak);
    // The record keeps one check, so the log is an array of one element, which read_health then
    // finds as the last.
    Json::Value& log = health["Log"] = Json::Value(Json::arrayValue);
    Json::Value& last = log.append(Json::Value(Json::objectValue));
    last["ExitCode"] = Json::Int64(state.health.exit_code);
    last["Output"] = state.health.output;
  }

  Json::Value& config_json = json["Config"] = Json::Value(Json::objectValue);
  config_json["Image"] = image;
  config_json["Cmd"] = strings_json(config.cmd);
  config_json["Entrypoint"] = strings_json(config.entrypoint);
  config_json["Env"] = strings_json(config.env);
  Json::Value& labels = config_json["Labels"] = Json::Value(Json::objectValue);
  for (const auto& label : config.labels) labels[label.first] = label.second;
  config_json["WorkingDir"] = config.working_dir;
  config_json["User"] = config.user;

  Json::Value& host = json["HostConfig"] = Json::Value(Json::objectValue);
  host["Binds"] = strings_json(host_config.binds);
  Json::Value& ports = host["PortBindings"] = Json::Value(Json::objectValue);
  for (const auto& port : host_config.port_bindings) {
    Json::Value& addresses = ports[port.first] = Json::Value(Json::arrayValue);
    for (const HostPort& address : port.second) {
      Json::Value& entry = addresses.append(Json::Value(Json::objectValue));
      entry["HostIp"] = address.host_ip;
      entry["HostPort"] = address.host_port;
    }
  }
  Json::Value& restart = host["RestartPolicy"] = Json::Value(Json::objectValue);
  restart["Name"] = host_config.restart_policy;
  restart["MaximumRetryCount"] = Json::Int64(host_config.restart_maximum_retry_count);
  host["Memory"] = Json::Int64(host_config.memory);
  host["CpuShares"] = Json::Int64(host_config.cpu_shares);
  host["NetworkMode"] = host_config.network_mode;
  host["Privileged"] = host_config.privileged;

  Json::Value& mounts_json = json["Mounts"] = Json::Value(Json::arrayValue);
  for (const Mount& mount : mounts) {
    Json::Value& entry = mounts_json.append(Json::Value(Json::objectValue));
    entry["Type"] = mount.type;
    entry["Name"] = mount.name;
    entry["Source"] = mount.source;
    entry["Destination"] = mount.destination;
    entry["Driver"] = mount.driver;
    entry["Mode"] = mount.mode;
    entry["RW"] = mount.rw;
    entry["Propagation"] = mount.propagation;
  }

  // Indexing the null that json["NetworkSettings"] creates turns it into an object, so it needs no
  // line of its own.
  Json::Value& networks_json = json["NetworkSettings"]["Networks"] = Json::Value(Json::objectValue);
  for (const auto& attachment : networks) {
    const Network& network = attachment.second;
    Json::Value& entry = networks_json[attachment.first] = Json::Value(Json::objectValue);
    entry["NetworkID"] = network.network_id;
    entry["EndpointID"] = network.endpoint_id;
    entry["Gateway"] = network.gateway;
    entry["IPAddress"] = network.ip_address;
    entry["IPPrefixLen"] = Json::Int64(network.ip_prefix_len);
    entry["GlobalIPv6Address"] = network.global_ipv6_address;
    entry["MacAddress"] = network.mac_address;
    entry["Aliases"] = strings_json(network.aliases);
  }
  return json;
}
