#ifndef VAZIVEDEREZIV_SRC_CONTAINERS_CONTAINER_LIST_H_
#define VAZIVEDEREZIV_SRC_CONTAINERS_CONTAINER_LIST_H_

#include <string>

#include <boost/optional.hpp>
#include <json/value.h>

namespace vazivedereziv {
namespace detail {

// The container's own name among the "Names" of an entry of the engine's
// container list, without its leading "/". The engine lists a container
// under its own name, "/web", and under every link alias other containers
// gave it, "/app/db" (the alias db of the container app); the own name is
// the one without a "/" after the first character. None when the entry has
// no own name or several: "Names" missing, empty or all aliases, as an
// engine may list a container while it removes it. Then only the
// container's inspection can tell.
boost::optional<std::string> listed_name(const Json::Value& names);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_CONTAINERS_CONTAINER_LIST_H_
