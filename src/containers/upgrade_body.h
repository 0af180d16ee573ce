#ifndef VAZIVEDEREZIV_SRC_CONTAINERS_UPGRADE_BODY_H_
#define VAZIVEDEREZIV_SRC_CONTAINERS_UPGRADE_BODY_H_

#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

// The pure steps of Container::upgrade: the new container's creation body
// from the engine's own record of the old one, and the names it uses.

namespace vazivedereziv {
namespace detail {

// The creation of the new container: its body, and the networks it joins
// after creation (the engine's API 1.41 takes one network at creation),
// each with its endpoint settings.
struct UpgradeBody {
  Json::Value create;
  std::vector<std::pair<std::string, Json::Value>> more_networks;
};

// The body that makes again the container of the inspection document
// container from reference: its "Config" and "HostConfig" with only the
// image replaced, its network attachments, and its anonymous volumes bound
// by name so that the new container has them too. Settings that the old
// image gave (old_image: its inspection; command, entry point, environment
// entries, labels, working folder, user, health check, exposed ports and
// volumes equal to the image's) are left out, so that the new image's own
// apply; a hostname that is the old id's short form (the engine's default)
// and "NetworkDisabled" (the engine's own mark where its networking is off)
// too.
UpgradeBody upgrade_body(const Json::Value& container, const Json::Value& old_image, const std::string& reference);

// Why the container name, made from reference (its "Config"/"Image") and
// running image_id, cannot be upgraded: no reference, or an image id in
// its place, which names no repository to pull. Empty when it can.
std::string upgrade_refusal(const std::string& name, const std::string& reference, const std::string& image_id);

// The name the old container has while the upgrade of name runs; it says
// whether the container ran, which a later upgrade needs to put it back.
std::string aside_name(const std::string& name, bool was_running);

// Whether an inspection document's container runs (a paused one does).
bool is_running(const Json::Value& container);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_CONTAINERS_UPGRADE_BODY_H_
