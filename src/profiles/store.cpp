// Placeholder: replaced by the real implementation.
#include "vazivedereziv/profile.h"

bool Profile::is_name(const std::string&) { return false; }
boost::shared_ptr<Profile> Profile::load(const std::string&, bool) { return boost::shared_ptr<Profile>(); }
bool Profile::save() { return false; }
void Profile::remove() {}
std::vector<std::string> Profile::list(bool) { return {}; }
std::string Profile::id2name(const std::string&) { return std::string(); }
std::string Profile::name2id(const std::string&) { return std::string(); }
