/*
 * Builds a Profile with four fields set and the rest at their defaults, and renders profiles as
 * indented text through JsonCpp.
 */
#include "support/sample_profile.h"

#include <json/writer.h>

namespace vaztest {

Profile sample_profile(const std::string& name, const std::string& id, const std::string& cmd) {
  Profile profile;
  profile.name = name;
  profile.id = id;
  profile.image = "busybox:latest";
  profile.cmd = cmd;
  return profile;
}

std::string styled(const Profile& profile) { return Json::StyledWriter().write(profile.to_json()); }

}  // namespace vaztest
