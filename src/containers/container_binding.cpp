/*
 * Judges one volume binding before use: a kind other than share goes to mount_refusal alone, while
 * a share is first resolved to a host path, and the first refusal text found fills the error
 * record.
 */
#include <string>

#include "mapping/create_body.h"
#include "mapping/share_paths.h"
#include "transport/exchange.h"
#include "vazivedereziv/container.h"

namespace detail = vazivedereziv::detail;

bool Container::check_binding(const VolumeBinding& binding, boost::optional<DockerError&> error) {
  if (binding.kind != VolumeBinding::share) {
    const std::string refusal = detail::mount_refusal(binding);
    if (refusal.empty()) return true;
    detail::fail(error, detail::kLibraryFailure, refusal);
    return false;
  }
  const detail::BoundPath bound = detail::resolve_bound_path(binding.host_volume_file);
  std::string refusal = detail::binding_refusal(binding, bound);
  // A text from binding_refusal takes precedence over these. An empty host_path refuses the
  // binding even when the lookup found the share, so the lookup result only selects the wording.
  if (refusal.empty() && bound.host_path.empty()) {
    const std::string start = "volume binding \"" + binding.host_volume_file + "\" is refused: ";
    if (bound.lookup == detail::BoundPath::found) {
      refusal = start + "its share \"" + bound.share_name + "\" lies in " + bound.share_path +
                ", which is on no volume";
    } else if (bound.lookup == detail::BoundPath::unknown_share) {
      refusal = start + "its share \"" + bound.share_name + "\" was not found";
    } else {
      // Covers each lookup result other than found and unknown_share.
      refusal = start + "a host path begins with \"/\" and the name of its share";
    }
  }
  if (refusal.empty()) return true;
  detail::fail(error, detail::kLibraryFailure, refusal);
  return false;
}
