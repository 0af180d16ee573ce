#include <exception>

#include "common/log.h"
#include "containers/container_command.h"
#include "profiles/store.h"
#include "transport/exchange.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/profile.h"

// Adoption: the profile of a container that has none, built from the
// engine's inspection document. It lives with the containers because it
// reaches the engine; the conversion itself (Profile::from_container_json)
// is pure.

namespace vazivedereziv {
namespace detail {

const char kUnreadableInspection[] = "the engine's inspection is not a container record";

namespace {

const char kProfileLoadError[] = "profile load error";

// The stored profile of name, loaded for writing; empty, with the record
// filled, when it does not load.
boost::shared_ptr<Profile> load_stored(const std::string& name, ErrorRecord error) {
  const boost::shared_ptr<Profile> profile = Profile::load(name, true);
  if (!profile) fail(error, kLibraryFailure, kProfileLoadError);
  return profile;
}

// The record of the container name from one inspection, whose document is
// left in document. Empty when the inspection failed (the record holds
// what it reported) or its document is no container record (599 and a
// fixed text): an adoption that did not happen never looks like success.
boost::shared_ptr<Container> inspect_record(const std::string& name, ErrorRecord error, Json::Value& document) {
  // A failed inspection, a null document included, has filled the record.
  document = Container::inspect(name, error);
  if (document.isNull()) return boost::shared_ptr<Container>();
  try {
    return boost::shared_ptr<Container>(new Container(document));
  } catch (const std::exception& failure) {
    VAZ_LOG("exception: %s", failure.what());
  }
  fail(error, kLibraryFailure, kUnreadableInspection);
  return boost::shared_ptr<Container>();
}

// The profile that the document makes of container, with its id, image and
// name.
boost::shared_ptr<Profile> adopted_profile(const Container& container, const Json::Value& document) {
  // A null document (a failed inspection) gives a profile of defaults.
  const boost::shared_ptr<Profile> profile = Profile::from_container_json(document);
  profile->id = container.id;
  profile->image = container.image;
  profile->name = container.name;
  return profile;
}

// Stores an adopted profile where no profile of its name exists, and returns
// it. Adoption never replaces a profile: when one exists, or another process
// saved one while we inspected, that one is returned, loaded for writing
// (empty when it does not load). A profile that could not be stored is
// returned all the same; the next command adopts the container again.
boost::shared_ptr<Profile> store_adopted(const boost::shared_ptr<Profile>& profile) {
  switch (save_if_absent(*profile)) {
    case NewSave::saved:
    case NewSave::unsynced:
    case NewSave::failed:
      return profile;
    case NewSave::exists:
      break;
  }
  return Profile::load(profile->name, true);
}

}  // namespace
}  // namespace detail
}  // namespace vazivedereziv

namespace detail = vazivedereziv::detail;

boost::shared_ptr<Profile> Profile::create(const Container& container) {
  const boost::shared_ptr<Profile> adopted =
      detail::adopted_profile(container, Container::inspect(container.name));
  const boost::shared_ptr<Profile> stored = detail::store_adopted(adopted);
  return stored ? stored : adopted;
}

boost::shared_ptr<Profile> Container::to_profile(const std::string& name,
                                                 boost::optional<DockerError&> error) {
  if (!check_name(name, error)) return boost::shared_ptr<Profile>();
  if (Profile::is_name(name)) return detail::load_stored(name, error);
  // One inspection serves the record and the conversion.
  Json::Value document;
  const boost::shared_ptr<Container> container = detail::inspect_record(name, error, document);
  if (!container) return boost::shared_ptr<Profile>();
  // Named by an id (or a prefix the engine resolved): the container's name
  // may have a profile already, which adoption must not replace.
  if (container->name != name && Profile::is_name(container->name)) {
    return detail::load_stored(container->name, error);
  }
  const boost::shared_ptr<Profile> profile =
      detail::store_adopted(detail::adopted_profile(*container, document));
  if (!profile) detail::fail(error, detail::kLibraryFailure, detail::kProfileLoadError);
  return profile;
}
