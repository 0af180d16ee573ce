#ifndef VAZIVEDEREZIV_TESTS_SUPPORT_SAMPLE_PROFILE_H_
#define VAZIVEDEREZIV_TESTS_SUPPORT_SAMPLE_PROFILE_H_

#include <string>

#include "vazivedereziv/profile.h"

namespace vaztest {

// A small profile of container name with id: the busybox image and cmd.
Profile sample_profile(const std::string& name, const std::string& id,
                       const std::string& cmd = "sleep 300");

// The profile's JSON as readable text.
std::string styled(const Profile& profile);

}  // namespace vaztest

#endif  // VAZIVEDEREZIV_TESTS_SUPPORT_SAMPLE_PROFILE_H_
