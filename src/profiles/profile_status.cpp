#include "vazivedereziv/container.h"
#include "vazivedereziv/profile.h"

std::string Profile::status_string() const {
  if (id.empty()) return "empty";
  // By id only: the name may be a profile's that the container no longer has.
  const boost::shared_ptr<Container> container = Container::load(id);
  return container ? container->status_string() : "empty";
}

std::vector<std::string> Profile::dependency() const {
  std::vector<std::string> names;
  names.reserve(links.size());
  for (const Link& link : links) names.push_back(link.link_container);
  return names;
}
