#include <map>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <json/value.h>

#include "common/json_text.h"
#include "common/log.h"
#include "containers/upgrade_body.h"
#include "transport/exchange.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/profile.h"

// Upgrade of a container to a newer image of its reference. The old
// container is renamed aside under a name that says what it is and whether
// it ran, so that a process killed at any step leaves at most that one
// extra container, which the next upgrade of the name finds and finishes
// (the new container exists) or undoes (it does not).

namespace vazivedereziv {
namespace detail {
namespace {

// What a step of the upgrade did to the engine, for putting things back.
struct Sent {
  bool renamed = false;  // the old container is aside
  bool created = false;  // a new container has the name
};

// The readable text of an engine reply body ("message" of a JSON body).
std::string reply_text(const DockerError& failure) {
  Json::Value body;
  if (parse_json(failure.message, body, false) && body.isObject() && body["message"].isString()) {
    return body["message"].asString();
  }
  return failure.message;
}

// One engine request of the upgrade without a profile step: the upgrade
// holds the profile of the name itself, and the aside container must not
// be adopted.
bool send(HTTPRequest::Method method, const std::string& path, const std::map<std::string, std::string>& query,
          Accepted accepted, DockerError& failure) {
  HTTPRequest request;
  request.method = method;
  request.path = path;
  request.query = query;
  return call(request, accepted, failure);
}

bool rename_container(const std::string& from, const std::string& to, DockerError& failure) {
  return send(HTTPRequest::POST, "/containers/" + path_segment(from) + "/rename", {{"name", to}}, {204}, failure);
}

// Without "t" the engine waits the container's own stop timeout.
bool stop_container(const std::string& name, DockerError& failure) {
  return send(HTTPRequest::POST, "/containers/" + path_segment(name) + "/stop", {}, {204, 304}, failure);
}

// A start that the engine took and whose container then runs (or is being
// restarted by its policy): a command that exits at once is no upgrade.
bool start_container(const std::string& name, DockerError& failure) {
  if (!send(HTTPRequest::POST, "/containers/" + path_segment(name) + "/start", {}, {204, 304}, failure)) {
    return false;
  }
  const boost::shared_ptr<Container> record = Container::load(name, failure);
  if (!record) return false;
  if (record->running || record->restarting) return true;
  failure.code = kLibraryFailure;
  failure.message = "it stopped at once with exit code " + std::to_string(record->exit_code);
  return false;
}

// Forced, and without "v": the volumes stay, the new container has them.
bool remove_container(const std::string& name, DockerError& failure) {
  return send(HTTPRequest::DELETE, "/containers/" + path_segment(name), {{"force", "1"}}, {204}, failure);
}

// The id of the container created as name from body, or empty.
std::string create_container(const std::string& name, const Json::Value& body, DockerError& failure) {
  HTTPRequest request;
  request.method = HTTPRequest::POST;
  request.path = "/containers/create";
  request.headers["Content-Type"] = "application/json";
  request.query["name"] = name;
  request.body = compact_json(body);
  const Json::Value reply = call_json(request, {200, 201}, failure);
  const std::string id = string_member(reply, "Id");
  if (!reply.isNull() && id.empty()) {
    failure.code = kLibraryFailure;
    failure.message = "the engine's reply names no container";
  }
  return id;
}

bool connect_network(const std::string& network, const std::string& id, const Json::Value& endpoint,
                     DockerError& failure) {
  HTTPRequest request;
  request.method = HTTPRequest::POST;
  request.path = "/networks/" + path_segment(network) + "/connect";
  request.headers["Content-Type"] = "application/json";
  Json::Value body(Json::objectValue);
  body["Container"] = id;
  body["EndpointConfig"] = endpoint;
  request.body = compact_json(body);
  return call(request, {200}, failure);
}

// Puts the old container back under name, running again if it ran: the
// new one removed, the old one renamed back and started. Empty when that
// worked, else what did not.
std::string put_back(const std::string& name, const std::string& aside, bool was_running, const Sent& sent) {
  DockerError failure;
  if (sent.created && !remove_container(name, failure)) return "the new container stays: " + reply_text(failure);
  if (sent.renamed && !rename_container(aside, name, failure)) {
    return "the old container stays as " + aside + ": " + reply_text(failure);
  }
  if (was_running && !start_container(name, failure)) return "the old container did not start: " + reply_text(failure);
  return std::string();
}

// Fills the record for a failed step, after putting things back.
void fail_step(ErrorRecord error, const std::string& step, const DockerError& failure, const std::string& name,
               const std::string& aside, bool was_running, const Sent& sent) {
  const std::string undone = put_back(name, aside, was_running, sent);
  const std::string outcome = undone.empty() ? "put back as it was" : "could not be put back: " + undone;
  VAZ_LOG("upgrade of %s failed at %s: %s; %s", name.c_str(), step.c_str(), reply_text(failure).c_str(),
          outcome.c_str());
  fail(error, failure.code, "upgrade of " + name + " failed at " + step + ": " + reply_text(failure) + "; " + outcome);
}

// Saves the profile with the container's new id; false with the record
// filled when it could not be saved.
bool record_id(const boost::shared_ptr<Profile>& profile, const std::string& id, ErrorRecord error) {
  if (!profile) return true;
  profile->id = id;
  if (profile->save()) return true;
  fail(error, kLibraryFailure,
       "the container " + profile->name + " was upgraded, but its profile could not be saved with the new id");
  return false;
}

// The profile of name if one is stored, loaded for writing; empty otherwise.
boost::shared_ptr<Profile> stored_profile(const std::string& name) {
  return Profile::is_name(name) ? Profile::load(name, true) : boost::shared_ptr<Profile>();
}

// Finishes or undoes the upgrade of name that a killed process left: an
// aside container exists. The new container under name (made from the
// same reference) is kept when it runs, or could be started, or the old
// one did not run; otherwise the old one is put back. False, with the
// record filled, when that could not be done or the engine cannot say.
bool recover(const std::string& name, ErrorRecord error) {
  std::string aside;
  bool was_running = false;
  Json::Value old;
  for (const bool ran : {true, false}) {
    DockerError failure;
    old = Container::inspect(aside_name(name, ran), failure);
    if (!old.isNull()) {
      aside = aside_name(name, ran);
      was_running = ran;
      break;
    }
    if (failure.code != 404) {
      fail(error, failure.code, failure.message);
      return false;
    }
  }
  if (aside.empty()) return true;
  VAZ_LOG("upgrade of %s: found %s from an upgrade that did not end", name.c_str(), aside.c_str());

  const boost::shared_ptr<Profile> profile = stored_profile(name);
  DockerError failure;
  const Json::Value current = Container::inspect(name, failure);
  if (current.isNull() && failure.code != 404) {
    fail(error, failure.code, failure.message);
    return false;
  }
  Sent sent;
  sent.renamed = true;
  if (current.isNull()) {
    // Killed before the new container was made.
    const std::string undone = put_back(name, aside, was_running, sent);
    if (undone.empty()) return true;
    fail(error, kLibraryFailure, "an earlier upgrade of " + name + " could not be undone: " + undone);
    return false;
  }
  const std::string reference = string_member(member(old, "Config"), "Image");
  if (string_member(member(current, "Config"), "Image") != reference) {
    fail(error, kLibraryFailure,
         "an earlier upgrade of " + name + " left " + aside + ", and " + name +
             " is another container; remove or rename one of them");
    return false;
  }
  sent.created = true;
  const bool runs = is_running(current);
  if (was_running && !runs && !start_container(name, failure)) {
    const std::string undone = put_back(name, aside, was_running, sent);
    if (undone.empty()) return true;
    fail(error, kLibraryFailure, "an earlier upgrade of " + name + " could not be undone: " + undone);
    return false;
  }
  if (!remove_container(aside, failure)) {
    fail(error, failure.code, "an earlier upgrade of " + name + " left " + aside + ": " + reply_text(failure));
    return false;
  }
  return record_id(profile, string_member(current, "Id"), error);
}

}  // namespace
}  // namespace detail
}  // namespace vazivedereziv

namespace detail = vazivedereziv::detail;

boost::optional<Container::Upgrade> Container::upgrade(const std::string& name, const UpgradeOptions& options,
                                                       boost::optional<DockerError&> error) {
  const auto step = [&options](const char* what) {
    if (options.on_step) options.on_step(what);
  };
  if (!check_name(name, error)) return boost::none;
  if (!detail::recover(name, error)) return boost::none;
  const Json::Value old = inspect(name, error);
  if (old.isNull()) return boost::none;

  Upgrade result;
  result.image = detail::string_member(detail::member(old, "Config"), "Image");
  result.old_image_id = detail::string_member(old, "Image");
  result.new_image_id = result.old_image_id;
  result.container_id = detail::string_member(old, "Id");
  const std::string refusal = detail::upgrade_refusal(name, result.image, result.old_image_id);
  if (!refusal.empty()) {
    detail::fail(error, detail::kLibraryFailure, refusal);
    return boost::none;
  }

  step("pull");
  DockerError pulled;
  const Image::Name reference = Image::Name::parse(result.image);
  if (options.credentials) {
    Image::pull("", reference, *options.credentials, options.progress, pulled);
  } else {
    Image::pull("", reference, options.progress, pulled);
  }
  if (pulled.code != 0 || !pulled.message.empty()) {
    detail::fail(error, pulled.code, "pull of " + result.image + ": " + detail::reply_text(pulled));
    return boost::none;
  }
  const Json::Value new_image = Image::inspect(result.image, error);
  if (new_image.isNull()) return boost::none;
  result.new_image_id = detail::string_member(new_image, "Id");
  if (result.new_image_id == result.old_image_id) return result;

  // The old image's own settings are left to the new image.
  const Json::Value old_image = Image::inspect(result.old_image_id, error);
  if (old_image.isNull()) return boost::none;
  const detail::UpgradeBody body = detail::upgrade_body(old, old_image, result.image);

  // Held, exclusively locked, until the profile names the new container.
  const boost::shared_ptr<Profile> profile = to_profile(name, error);
  if (!profile) return boost::none;
  // A paused container counts as running: it stops, and the new one runs.
  const bool was_running = detail::is_running(old);
  const std::string aside = detail::aside_name(name, was_running);
  detail::Sent sent;
  DockerError failure;

  // Renamed before it stops: a process killed between the two leaves a
  // running container whose name says that it ran.
  step("rename");
  bool stopped = false;
  if (!detail::rename_container(name, aside, failure)) {
    // Docker with its networking off cannot rename a running container
    // that was stopped and started before ("sandbox ... not found"): it is
    // stopped first then.
    DockerError first = failure;
    if (!was_running || !detail::stop_container(name, failure) || !detail::rename_container(name, aside, failure)) {
      detail::fail_step(error, "renaming the old container aside", first, name, aside, was_running, sent);
      return boost::none;
    }
    stopped = true;
  }
  sent.renamed = true;
  if (was_running) {
    step("stop");
    if (!stopped && !detail::stop_container(aside, failure)) {
      detail::fail_step(error, "stopping the old container", failure, name, aside, was_running, sent);
      return boost::none;
    }
  }
  step("create");
  const std::string id = detail::create_container(name, body.create, failure);
  if (id.empty()) {
    detail::fail_step(error, "creating the new container", failure, name, aside, was_running, sent);
    return boost::none;
  }
  sent.created = true;
  for (const auto& network : body.more_networks) {
    if (!detail::connect_network(network.first, id, network.second, failure)) {
      detail::fail_step(error, "connecting the new container to " + network.first, failure, name, aside,
                        was_running, sent);
      return boost::none;
    }
  }
  if (was_running) {
    step("start");
    if (!detail::start_container(name, failure)) {
      detail::fail_step(error, "starting the new container", failure, name, aside, was_running, sent);
      return boost::none;
    }
  }
  // The profile first: a process killed before the removal leaves the old
  // container aside, which the next upgrade removes.
  step("profile");
  if (!detail::record_id(profile, id, error)) return boost::none;
  result.container_id = id;
  step("remove");
  if (!detail::remove_container(aside, failure)) {
    // The new container runs; the next upgrade of the name removes it.
    VAZ_LOG("upgrade of %s: %s stays: %s", name.c_str(), aside.c_str(), detail::reply_text(failure).c_str());
  }
  return result;
}

boost::optional<Image::Freshness> Container::check_upgrade(const std::string& name,
                                                           const boost::optional<Image::Credentials>& credentials,
                                                           boost::optional<DockerError&> error) {
  const Json::Value document = inspect(name, error);
  if (document.isNull()) return boost::none;
  const std::string reference = detail::string_member(detail::member(document, "Config"), "Image");
  const std::string image_id = detail::string_member(document, "Image");
  const std::string refusal = detail::upgrade_refusal(name, reference, image_id);
  if (!refusal.empty()) {
    detail::fail(error, detail::kLibraryFailure, refusal);
    return boost::none;
  }
  return Image::freshness(reference, image_id, credentials, error);
}
