#ifndef VAZIVEDEREZIV_SRC_MAPPING_CREATE_BODY_H_
#define VAZIVEDEREZIV_SRC_MAPPING_CREATE_BODY_H_

#include <string>

#include "vazivedereziv/profile.h"

namespace vazivedereziv {
namespace detail {

// Why the creation body of profile would not describe the container the
// profile asks for, naming the member: a command that does not split (it
// would be left out, and the image's own command run instead), a negative
// limit, or a volume binding that leaves its share. Empty when there is
// nothing to refuse. Asks the share service, but writes no log line.
std::string creation_refusal(const Profile& profile);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_MAPPING_CREATE_BODY_H_
