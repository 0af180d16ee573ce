#ifndef VAZIVEDEREZIV_SRC_PROFILES_STORE_H_
#define VAZIVEDEREZIV_SRC_PROFILES_STORE_H_

#include "vazivedereziv/profile.h"

namespace vazivedereziv {
namespace detail {

// unsynced: the new file is in place under its name and held, locked, as
// for saved, but the directory could not be synced afterwards, so whether
// the new name survives a power loss is unknown (logged).
enum class NewSave { saved, exists, failed, unsynced };

// The create-only save: writes profile's file under its name only while no
// file of that name exists, and never replaces one (saved, unsynced: the
// profile now holds the new file, locked; exists: nothing written, the file
// that exists is untouched; failed: nothing written, logged where the text
// is refused).
// A profile file of the name that appears meanwhile, in any process, makes
// it exists: it is never overwritten.
NewSave save_if_absent(Profile& profile);

// What save() returns for the outcome of writing profile's file: its
// file_name becomes its name when the new file is in place (saved or
// unsynced); true only for saved.
bool placed(Profile& profile, NewSave saved);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_PROFILES_STORE_H_
