#include <string>

#include "transport/exchange.h"
#include "vazivedereziv/container.h"

namespace detail = vazivedereziv::detail;

namespace {

bool name_character(char letter, bool first) {
  if ((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z') || (letter >= '0' && letter <= '9')) {
    return true;
  }
  return !first && (letter == '_' || letter == '.' || letter == '-');
}

}  // namespace

bool Container::check_name(const std::string& name, boost::optional<DockerError&> error) {
  bool valid = !name.empty();
  for (std::size_t index = 0; valid && index < name.size(); ++index) {
    valid = name_character(name[index], index == 0);
  }
  if (valid) return true;
  // An empty name would address the engine's whole collection, and a "/"
  // another path of its interface. The engine's form "/web" names the same
  // container as "web", but a profile is stored under the name without it.
  std::string text = "not a container name or id: \"" + name + "\"";
  if (name.size() > 1 && name[0] == '/' && check_name(name.substr(1))) {
    text += " (a name is given without the engine's leading \"/\")";
  }
  detail::fail(error, detail::kLibraryFailure, text);
  return false;
}
