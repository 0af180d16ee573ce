#include "vazivedereziv/container.h"
#include "vazivedereziv/profile.h"

// With the containers: the profile's state is the engine's answer.
std::string Profile::status_string() const {
  if (id.empty()) return "empty";
  // By id only: the name may be a profile's that the container no longer has.
  const boost::shared_ptr<Container> container = Container::load(id);
  return container ? container->status_string() : "empty";
}
