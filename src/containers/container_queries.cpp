// Placeholder: replaced by the real implementation.
#include "vazivedereziv/container.h"

Json::Value Container::inspect(const std::string&, boost::optional<DockerError&>) { return Json::Value(); }
boost::shared_ptr<Container> Container::load(const std::string&, boost::optional<DockerError&>) { return boost::shared_ptr<Container>(); }
std::vector<std::string> Container::list(boost::optional<DockerError&>, bool) { return {}; }
std::string Container::id2name(const std::string&) { return std::string(); }
std::string Container::name2id(const std::string&) { return std::string(); }
