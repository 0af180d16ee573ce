#ifndef VAZIVEDEREZIV_TESTS_SUPPORT_SCRATCH_H_
#define VAZIVEDEREZIV_TESTS_SUPPORT_SCRATCH_H_

#include <string>

namespace vaztest {

// The one way the tests remove a folder tree; the same rules as the
// scripts' scratch_remove (scripts/lib/scratch.sh).
//
// Returns why path must not be removed, or an empty string when it may: it
// must be absolute and plain (only [A-Za-z0-9._/+-], no ".", ".." or "//"
// parts; one trailing "/" allowed), strictly below /tmp/, not a symbolic link nor below one, and
// neither a mount point nor above one. A path that does not exist may be
// removed (there is nothing to do).
std::string scratch_refusal(const std::string& path);

// Removes path with everything below it, never crossing into another file
// system. Aborts the test program when scratch_refusal refuses path, so a
// mistaken setting can never empty a source tree. Returns false when some
// entry could not be removed.
bool remove_scratch(const std::string& path);

// Like remove_scratch, but keeps the folder path itself (empties it).
bool empty_scratch(const std::string& path);

}  // namespace vaztest

#endif  // VAZIVEDEREZIV_TESTS_SUPPORT_SCRATCH_H_
