// Placeholder: replaced by the real implementation.
#include "vazivedereziv/profile.h"

boost::shared_ptr<Profile> Profile::from_json(const Json::Value&) { return boost::shared_ptr<Profile>(); }
Json::Value Profile::to_json() const { return Json::Value(); }
