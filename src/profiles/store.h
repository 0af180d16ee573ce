#ifndef VAZIVEDEREZIV_SRC_PROFILES_STORE_H_
#define VAZIVEDEREZIV_SRC_PROFILES_STORE_H_

#include "vazivedereziv/profile.h"

namespace vazivedereziv {
namespace detail {

enum class NewSave { saved, exists, failed };

// The create-only save: writes profile's file under its name only while no
// file of that name exists, and never replaces one (saved: the profile now
// holds the new file, locked; exists: nothing written, the file that exists
// is untouched; failed: nothing written, logged where the text is refused).
// A profile file of the name that appears meanwhile, in any process, makes
// it exists: it is never overwritten.
NewSave save_if_absent(Profile& profile);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_PROFILES_STORE_H_
