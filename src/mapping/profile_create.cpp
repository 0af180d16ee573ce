#include "vazivedereziv/container.h"
#include "vazivedereziv/profile.h"

boost::shared_ptr<Profile> Profile::create(const Container& container) {
  // A failed inspection gives a null document and so a profile of defaults.
  const boost::shared_ptr<Profile> profile =
      from_container_json(Container::inspect(container.name));
  profile->id = container.id;
  profile->image = container.image;
  profile->name = container.name;
  // The adopted profile is returned even when it could not be stored; the
  // next command adopts the container again.
  profile->save();
  return profile;
}
