#ifndef VAZIVEDEREZIV_SRC_MAPPING_CREATE_BODY_H_
#define VAZIVEDEREZIV_SRC_MAPPING_CREATE_BODY_H_

#include <string>
#include <vector>

#include <json/value.h>

#include "mapping/share_paths.h"
#include "vazivedereziv/profile.h"

namespace vazivedereziv {
namespace detail {

// The host path of each volume binding of profile, in order, each from one
// question to the share service; no log line.
std::vector<BoundPath> resolve_bindings(const Profile& profile);

// The engine's creation document of profile (Profile::to_container_json)
// with its bindings resolved as bound says (one per volume binding).
Json::Value creation_body(const Profile& profile, const std::vector<BoundPath>& bound);

// Why binding, resolved as bound, may not be bound, naming it; or empty.
std::string binding_refusal(const VolumeBinding& binding, const BoundPath& bound);

// Why a binding of a named volume or a kept host path cannot be written as
// the bind it names, naming it; or empty. Such a binding is bound as it
// stands: a volume name of the engines' form, an absolute host path
// without ":" or "..", an absolute container path, a mode without ":".
std::string mount_refusal(const VolumeBinding& binding);

// The engine's RestartPolicy object ("Name", "MaximumRetryCount") for a
// policy text that Profile::restart_policy_problem accepts.
Json::Value restart_policy_json(const std::string& policy);
// The policy text of the engine's RestartPolicy object; "no" for none.
std::string restart_policy_of(const Json::Value& engine_policy);

// Why the creation body of profile would not describe the container the
// profile asks for, naming the member: a command that does not split (it
// would be left out, and the image's own command run instead), a negative
// limit, CPU shares outside the engine's range, an unknown restart
// policy, or a volume binding that leaves its share (bound: one per volume
// binding). Empty when there is nothing to refuse. Writes no log line.
std::string creation_refusal(const Profile& profile, const std::vector<BoundPath>& bound);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_MAPPING_CREATE_BODY_H_
