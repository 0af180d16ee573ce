// Placeholder: replaced by the real implementation.
#include "vazivedereziv/profile.h"
#include "vazivedereziv/container.h"

boost::shared_ptr<Profile> Profile::create(const Container&) { return boost::shared_ptr<Profile>(new Profile()); }
