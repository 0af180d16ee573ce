// Bringing a stack up and down, and the commands over all its services.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include <json/reader.h>

#include "common/log.h"
#include "containers/container_list.h"
#include "stacks/stack_service.h"
#include "stacks/stack_store.h"
#include "transport/exchange.h"
#include "transport/filters.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/image.h"
#include "vazivedereziv/network.h"
#include "vazivedereziv/profile.h"
#include "vazivedereziv/stack.h"
#include "vazivedereziv/volume.h"

namespace detail = vazivedereziv::detail;

namespace {

// How often a wait for a dependency looks at the engine again.
constexpr std::chrono::milliseconds kConditionPoll(250);

// Picks the most readable text there is: the engine's own sentence, else the raw message, else the
// status, as in "status 500". The object test has to come before the member lookup, since jsoncpp
// rejects a lookup by name in an array or a text.
std::string engine_text(const DockerError& error) {
  // The engine's JSON body carries its sentence in "message".
  Json::Value body;
  Json::Reader reader;
  if (reader.parse(error.message, body, false) && body.isObject() && body["message"].isString()) {
    return body["message"].asString();
  }
  return error.message.empty() ? "status " + std::to_string(error.code) : error.message;
}

// Logs the failure, fills the caller's record and returns false, so that callers can write "return
// refuse(...)". A cause with code 0 carries no engine status and is passed on as kLibraryFailure,
// which keeps a failure from being reported with code 0.
bool refuse(boost::optional<DockerError&> error, const std::string& subject, const DockerError& cause) {
  const std::string text = subject + ": " + engine_text(cause);
  VAZ_LOG("stack: %s", text.c_str());
  detail::fail(error, cause.code == 0 ? detail::kLibraryFailure : cause.code, text);
  return false;
}

// The same for a refusal decided here, with no engine error behind it.
bool refuse(boost::optional<DockerError&> error, const std::string& text) {
  VAZ_LOG("stack: %s", text.c_str());
  detail::fail(error, detail::kLibraryFailure, text);
  return false;
}

// Reads an inspection document. It is const, so a missing member reads as null and gives an empty
// text or 0: a container without a health check gets an empty health, which dependency_met()
// relies on.
StackContainer container_state(const Json::Value& document) {
  StackContainer container;
  container.id = document["Id"].asString();
  container.name = document["Name"].asString();
  // The engine writes names with a leading slash, "/shop-web-1", while profiles and stack files
  // use them without it.
  if (!container.name.empty() && container.name[0] == '/') container.name.erase(0, 1);
  container.service = document["Config"]["Labels"][detail::kServiceLabel].asString();
  const Json::Value& state = document["State"];
  container.state = state["Status"].asString();
  container.health = state["Health"]["Status"].asString();
  container.exit_code = state["ExitCode"].asInt64();
  return container;
}

// The project's containers as the engine lists them, in one exchange;
// false with the record filled when the engine could not say.
bool project_list(const std::string& project, Json::Value& list, boost::optional<DockerError&> error) {
  HTTPRequest request;
  request.method = HTTPRequest::GET;
  request.path = "/containers/json";
  // Without this the engine lists running containers alone, and stopped ones would be missed by
  // start() and down().
  request.query["all"] = "1";
  detail::put_filters(request, {{"label", {std::string(detail::kProjectLabel) + "=" + project}}});
  list = detail::call_json(request, {200}, error);
  return list.isArray();
}

// The project's containers. What a command over them needs (id, name,
// service) is in the list itself; their state, health and exit code only
// in their inspections, one each (with_state). A container removed
// meanwhile is no longer part of the project.
bool project_containers(const std::string& project, bool with_state, std::vector<StackContainer>& out,
                        boost::optional<DockerError&> error) {
  Json::Value list;
  if (!project_list(project, list, error)) return false;
  for (const Json::Value& entry : list) {
    const boost::optional<std::string> name = detail::listed_name(entry["Names"]);
    // An entry without a usable name is inspected even when no state is wanted, since commands
    // address containers by name.
    if (!with_state && name) {
      StackContainer container;
      container.id = entry["Id"].asString();
      container.name = *name;
      container.service = entry["Labels"][detail::kServiceLabel].asString();
      out.push_back(container);
      continue;
    }
    // A record of its own, so that a container which vanished between list and inspection leaves
    // no 404 in the caller's error.
    DockerError failure;
    const Json::Value document = Container::inspect(entry["Id"].asString(), failure);
    if (document.isNull()) {
      if (failure.code == 404) continue;
      if (error) *error = failure;
      return false;
    }
    out.push_back(container_state(document));
  }
  return true;
}

// The services of a kept stack in start order; empty for a stack known
// only to the engine.
std::vector<std::string> kept_order(const std::string& name) {
  DockerError ignored;
  // A failed load is no error here: the stack may have been started elsewhere, and callers then
  // fall back to sorting by name.
  const boost::shared_ptr<Stack> kept = Stack::load(name, ignored);
  return kept ? kept->start_order() : std::vector<std::string>();
}

// The project's containers, those of kept services in start order first;
// with_state: see project_containers.
bool ordered_containers(const std::string& name, bool with_state, std::vector<StackContainer>& out,
                        boost::optional<DockerError&> error) {
  if (!project_containers(name, with_state, out, error)) return false;
  const std::vector<std::string> order = kept_order(name);
  // A service not in the order gets the rank order.size() and so sorts last: with the order db,
  // web, the ranks are 0 and 1, and 2 for everything else. Without a kept stack all ranks are 0
  // and the name alone decides.
  const auto rank = [&](const StackContainer& container) {
    return std::find(order.begin(), order.end(), container.service) - order.begin();
  };
  std::stable_sort(out.begin(), out.end(), [&](const StackContainer& a, const StackContainer& b) {
    return rank(a) != rank(b) ? rank(a) < rank(b) : a.name < b.name;
  });
  return true;
}

// Makes the missing networks that some service attaches to; a declared but unused one is skipped.
// A network that exists under the name is taken as it is, without comparing driver or labels,
// which makes a repeated up() harmless here.
bool ensure_networks(const Stack& stack, boost::optional<DockerError&> error) {
  std::set<std::string> used;
  for (const StackService& service : stack.services) {
    for (const StackAttachment& attachment : service.networks) used.insert(attachment.network);
  }
  for (const StackResource& network : stack.networks) {
    if (!used.count(network.key)) continue;
    DockerError failure;
    if (!Network::inspect(network.name, failure).isNull()) continue;
    // Only a 404 proves that the network is absent. After any other failure its existence is
    // unknown, so nothing is created.
    if (failure.code != 404) return refuse(error, "network " + network.name, failure);
    if (network.external) return refuse(error, "network " + network.name + " is external and does not exist");
    Network::CreateOptions options;
    options.name = network.name;
    options.driver = network.driver;
    options.internal = network.internal;
    // down() finds networks by their project label and not by name, so the labels set here decide
    // whether it will remove this one.
    options.labels = detail::resource_labels(stack, network, true);
    DockerError made;
    if (Network::create(options, made).empty()) return refuse(error, "network " + network.name, made);
  }
  return true;
}

// Works like ensure_networks(), except that declared volumes are made whether or not a service
// mounts them.
bool ensure_volumes(const Stack& stack, boost::optional<DockerError&> error) {
  for (const StackResource& volume : stack.volumes) {
    DockerError failure;
    if (!Volume::inspect(volume.name, failure).isNull()) continue;
    if (failure.code != 404) return refuse(error, "volume " + volume.name, failure);
    if (volume.external) return refuse(error, "volume " + volume.name + " is external and does not exist");
    Volume::CreateOptions options;
    options.name = volume.name;
    options.driver = volume.driver;
    options.labels = detail::resource_labels(stack, volume, false);
    DockerError made;
    if (!Volume::create(options, made)) return refuse(error, "volume " + volume.name, made);
  }
  return true;
}

// Runs the container's health check once through Podman's own API. A
// Podman service without systemd never runs health checks by itself, so
// a wait for a healthy container runs them; Docker runs its own and has no
// such path (404), and is then not asked again.
void run_health_check(const std::string& name, bool& engine_has_it) {
  HTTPRequest request;
  request.method = HTTPRequest::GET;
  request.path = "/v4.0.0/libpod/containers/" + detail::path_segment(name) + "/healthcheck";
  DockerError failure;
  // The status alone is not enough, since a missing container is a 404 too; the message shows that
  // the path itself is unknown. Other failures are ignored, because the waiting loop inspects the
  // container again anyway.
  if (!detail::call(request, {200}, failure) && failure.code == 404 &&
      failure.message.find("page not found") != std::string::npos) {
    engine_has_it = false;
  }
}

// Waits until the dependency's container is as condition asks; why says
// what it is instead when the wait fails.
bool dependency_met(const Stack& stack, const StackDependency& dependency, int64_t limit_ms,
                    std::string& why) {
  // Dereferenced unchecked: the dependency must name a service of this stack.
  const StackService& target = *stack.service(dependency.service);
  const std::string name = target.container_name_in(stack.name);
  // Each dependency gets the full limit from the moment its own wait begins, so a service with
  // three of them may wait up to about three times as long. The steady clock keeps changes of the
  // system time out of it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  // The engine's default interval of 30 s where the service gives none.
  const std::chrono::nanoseconds interval(target.healthcheck && target.healthcheck->interval
                                              ? target.healthcheck->interval
                                              : 30000000000LL);
  // Counting starts with the wait, so the first requested check comes one full interval later.
  auto last_check = std::chrono::steady_clock::now();
  bool engine_runs_checks_on_request = true;
  for (;;) {
    DockerError failure;
    const Json::Value document = Container::inspect(name, failure);
    if (document.isNull()) {
      why = "dependency " + dependency.service + ": " + engine_text(failure);
      return false;
    }
    const StackContainer state = container_state(document);
    // This condition never waits; one inspection decides. A container that has already run and
    // exited counts as started, and only one still in "created" fails.
    if (dependency.condition == "service_started") {
      if (state.state != "created") return true;
      why = "dependency " + dependency.service + " did not start";
      return false;
    }
    if (dependency.condition == "service_healthy") {
      if (state.health == "healthy") return true;
      // Waiting can't help here, as a container without a check never gets a health status;
      // failing now spares the caller the whole limit.
      if (state.health.empty()) {
        why = "dependency " + dependency.service + " has no health check";
        return false;
      }
      if (state.health == "unhealthy") {
        why = "dependency " + dependency.service + " is unhealthy";
        return false;
      }
      // A stopped container may keep a health of "starting", which would otherwise be polled until
      // the deadline.
      if (state.state == "exited" || state.state == "dead") {
        why = "dependency " + dependency.service + " stopped before it became healthy";
        return false;
      }
      if (engine_runs_checks_on_request && std::chrono::steady_clock::now() - last_check >= interval) {
        run_health_check(name, engine_runs_checks_on_request);
        last_check = std::chrono::steady_clock::now();
        // Inspects again at once, so the result of the check just run is seen without another
        // pause.
        continue;
      }
    } else {  // service_completed_successfully
      // Any exit code but 0 ends the wait immediately, since the condition asks for success and
      // not just for an end.
      if (state.state == "exited" || state.state == "dead") {
        if (state.exit_code == 0) return true;
        why = "dependency " + dependency.service + " exited with code " + std::to_string(state.exit_code);
        return false;
      }
    }
    // Tested after the inspection, so even a limit of 0 looks at the container once. The message
    // rounds down to whole seconds: 1500 ms reads as "1 s".
    if (std::chrono::steady_clock::now() >= deadline) {
      why = "dependency " + dependency.service + " did not become " +
            (dependency.condition == "service_healthy" ? "healthy" : "complete") + " within " +
            std::to_string(limit_ms / 1000) + " s";
      return false;
    }
    std::this_thread::sleep_for(kConditionPoll);
  }
}

// Whether the service runs once and others wait for it to complete.
bool one_shot(const Stack& stack, const std::string& service) {
  for (const StackService& other : stack.services) {
    for (const StackDependency& dependency : other.depends_on) {
      if (dependency.service == service && dependency.condition == "service_completed_successfully") return true;
    }
  }
  return false;
}

// Removes a container and its profile.
bool discard(const std::string& name, boost::optional<DockerError&> error) {
  DockerError failure;
  Container::remove(name, failure);
  if (failure.code != 0 || !failure.message.empty()) {
    // A container that is already gone counts as removed, so that its profile is still cleaned up
    // below.
    if (failure.code != 404) return refuse(error, "container " + name, failure);
  }
  const boost::shared_ptr<Profile> profile = Profile::load(name, true);
  if (profile) profile->remove();
  return true;
}

// Brings one service to its wanted state: waits for its dependencies, then keeps, starts or
// replaces an existing container, or creates a new one. It expects the dependencies' containers to
// exist already, which up() arranges by calling it in start order.
bool service_up(const Stack& stack, const StackService& service, const StackUpOptions& options,
                boost::optional<DockerError&> error) {
  const std::string subject = "service " + service.name;
  for (const StackDependency& dependency : service.depends_on) {
    std::string why;
    if (!dependency_met(stack, dependency, options.wait_limit_ms, why)) return refuse(error, subject + ": " + why);
  }
  Profile profile = detail::service_profile(stack, service);
  DockerError failure;
  const Json::Value existing = Container::inspect(profile.name, failure);
  // A null document with a 404 means that the name is free. With any other code a container may
  // well exist, so creating one is not attempted.
  if (existing.isNull() && failure.code != 404) return refuse(error, subject, failure);
  if (!existing.isNull()) {
    // A container of that name made for anything else is never replaced.
    const Json::Value& labels = existing["Config"]["Labels"];
    if (labels[detail::kProjectLabel].asString() != stack.name ||
        labels[detail::kServiceLabel].asString() != service.name) {
      return refuse(error, subject + ": a container named " + profile.name +
                               " exists and is not this service's: rename or remove it");
    }
    const StackContainer state = container_state(existing);
    // The label was stored when the container was made, so whatever service_profile() puts into
    // the hash decides which changes lead to a replacement.
    bool same = existing["Config"]["Labels"][detail::kHashLabel].asString() == profile.labels[detail::kHashLabel];
    if (same) {
      // After a pull the tag may name another image than the container's.
      DockerError ignored;
      const Json::Value image = Image::inspect(service.image, ignored);
      // An image that can't be inspected counts as unchanged, so a missing local image alone does
      // not replace a working container.
      same = image.isNull() || image["Id"].asString() == existing["Image"].asString();
    }
    if (same) {
      // A restarting container is already in the engine's hands and needs no second start.
      if (state.state == "running" || state.state == "restarting") return true;
      if (state.state == "exited" && state.exit_code == 0 && one_shot(stack, service.name)) return true;
      DockerError started;
      Container::start(profile.name, started);
      // 304 means that the container was running already, for instance because it started after
      // the inspection.
      if ((started.code != 0 || !started.message.empty()) && started.code != 304) {
        return refuse(error, subject, started);
      }
      return true;
    }
    // The outdated container has to go first, because the new one takes the same name. Control
    // then goes on to the creation below.
    if (!discard(profile.name, error)) return false;
  }
  // A profile left behind by a container removed elsewhere gives way.
  if (Profile::is_name(profile.name)) {
    const boost::shared_ptr<Profile> stale = Profile::load(profile.name, true);
    if (stale) stale->remove();
  }
  DockerError made;
  const boost::shared_ptr<Container> container = Container::create(profile, made);
  if (!container) return refuse(error, subject, made);
  // The id exists only after the creation, and the profile has to be saved before the start, which
  // loads it.
  profile.id = container->id;
  if (!profile.save()) {
    // Takes the new container back, so none is left without its profile. Its own failure is not
    // reported, as the save failure is the one the caller needs.
    discard(profile.name, boost::none);
    return refuse(error, subject + ": the profile of " + profile.name + " could not be saved");
  }
  // The start loads the profile for writing itself.
  profile.locked_file.reset();
  DockerError started;
  Container::start(profile.name, started);
  if (started.code != 0 || !started.message.empty()) return refuse(error, subject, started);
  return true;
}

// Runs command on the stack's containers in order (reverse: last first).
bool each_container(const std::string& name, bool reverse,
                    const std::function<void(const std::string&, DockerError&)>& command,
                    boost::optional<DockerError&> error) {
  std::vector<StackContainer> containers;
  if (!ordered_containers(name, false, containers, error)) return false;
  if (containers.empty()) return refuse(error, "stack " + name + " has no containers");
  if (reverse) std::reverse(containers.begin(), containers.end());
  for (const StackContainer& container : containers) {
    DockerError failure;
    command(container.name, failure);
    // 304 says that the container is already stopped or started as asked, so commands can be
    // repeated on a stack that is only partly in that state.
    if ((failure.code != 0 || !failure.message.empty()) && failure.code != 304) {
      return refuse(error, "service " + container.service + " (" + container.name + ")", failure);
    }
  }
  return true;
}

}  // namespace

// The six keys are present even when their values are empty; health is "" for a container without
// a health check.
Json::Value StackContainer::to_json() const {
  Json::Value out(Json::objectValue);
  out["service"] = service;
  out["name"] = name;
  out["id"] = id;
  out["state"] = state;
  out["health"] = health;
  out["exit_code"] = static_cast<Json::Int64>(exit_code);
  return out;
}

bool Stack::up(const Stack& stack, const StackUpOptions& options, boost::optional<DockerError&> error) {
  std::string why;
  // Comes before the first engine call, so a failure to write the files leaves the engine
  // untouched. Later failures are not rolled back: what was made stays, and another up() picks it
  // up from there.
  if (!detail::keep_stack_files(stack.name, stack.file_text, stack.env_text, stack.to_yaml(), why)) {
    return refuse(error, "stack " + stack.name + ": " + why);
  }
  // Pulling before the services lets service_up() compare existing containers with the fresh
  // image.
  if (options.pull && !pull(stack, nullptr, error)) return false;
  if (!ensure_networks(stack, error) || !ensure_volumes(stack, error)) return false;
  for (const std::string& name : stack.start_order()) {
    // The names come from the stack's own services, so the lookup can't return null.
    if (!service_up(stack, *stack.service(name), options, error)) return false;
  }
  return true;
}

bool Stack::down(const std::string& name, bool volumes, boost::optional<DockerError&> error) {
  std::vector<StackContainer> containers;
  if (!ordered_containers(name, false, containers, error)) return false;
  // Reverse start order stops a service before the ones it depends on.
  std::reverse(containers.begin(), containers.end());
  for (const StackContainer& container : containers) {
    DockerError failure;
    Container::stop(container.name, failure);
    // 304 is a container already stopped, 404 one removed since the listing; both still go through
    // discard(), which clears the profile.
    if ((failure.code != 0 || !failure.message.empty()) && failure.code != 304 && failure.code != 404) {
      return refuse(error, "service " + container.service + " (" + container.name + ")", failure);
    }
    if (!discard(container.name, error)) return false;
  }
  const EngineFilters project = {{"label", {std::string(detail::kProjectLabel) + "=" + name}}};
  DockerError failure;
  // Networks come after the containers, because the engine refuses to remove one that still has
  // containers attached. They are found by label, so this also works for a stack without kept
  // files.
  const std::vector<Network> networks = Network::list(project, failure);
  if (failure.code != 0 || !failure.message.empty()) return refuse(error, "networks of " + name, failure);
  for (const Network& network : networks) {
    DockerError removed;
    if (!Network::remove(network.id, removed) && removed.code != 404) {
      return refuse(error, "network " + network.name, removed);
    }
  }
  // Volumes hold data that outlives the containers, so they go only when asked for.
  if (volumes) {
    const std::vector<Volume> list = Volume::list(project, failure);
    if (failure.code != 0 || !failure.message.empty()) return refuse(error, "volumes of " + name, failure);
    for (const Volume& volume : list) {
      DockerError removed;
      if (!Volume::remove(volume.name, false, removed) && removed.code != 404) {
        return refuse(error, "volume " + volume.name, removed);
      }
    }
  }
  // Last on purpose: after a failure above, the kept files still give a second down() its order.
  detail::forget_stack_files(name);
  return true;
}

bool Stack::stop(const std::string& name, boost::optional<DockerError&> error) {
  return each_container(name, true, [](const std::string& container, DockerError& failure) {
    Container::stop(container, failure);
  }, error);
}

bool Stack::start(const std::string& name, boost::optional<DockerError&> error) {
  return each_container(name, false, [](const std::string& container, DockerError& failure) {
    Container::start(container, failure);
  }, error);
}

bool Stack::restart(const std::string& name, boost::optional<DockerError&> error) {
  // The whole stack is stopped before anything starts, so dependencies come back before their
  // dependents. If a stop fails, nothing is started.
  return stop(name, error) && start(name, error);
}

// Asks for state, so it costs one inspection per container on top of the list. An empty result may
// mean a failure or no containers; error tells them apart.
std::vector<StackContainer> Stack::ps(const std::string& name, boost::optional<DockerError&> error) {
  std::vector<StackContainer> containers;
  if (!ordered_containers(name, true, containers, error)) return std::vector<StackContainer>();
  return containers;
}

std::vector<std::string> Stack::list(boost::optional<DockerError&> error) {
  // The set merges both sources: a stack with kept files and containers appears once, and the
  // result is sorted by name.
  std::set<std::string> names;
  for (const std::string& name : detail::kept_stack_names()) names.insert(name);
  HTTPRequest request;
  request.method = HTTPRequest::GET;
  request.path = "/containers/json";
  request.query["all"] = "1";
  // The label without a value matches containers of every project.
  detail::put_filters(request, {{"label", {detail::kProjectLabel}}});
  const Json::Value containers = detail::call_json(request, {200}, error);
  for (const Json::Value& container : containers) {
    const std::string project = container["Labels"][detail::kProjectLabel].asString();
    if (!project.empty()) names.insert(project);
  }
  return std::vector<std::string>(names.begin(), names.end());
}

boost::shared_ptr<Stack> Stack::load(const std::string& name, boost::optional<DockerError&> error) {
  // Checked before the name is used to form a file path.
  if (!detail::is_stack_name(name)) {
    detail::fail(error, detail::kLibraryFailure, "\"" + name + "\" is no stack name");
    return boost::shared_ptr<Stack>();
  }
  return read(detail::stack_config_file(name), {}, name, error);
}
