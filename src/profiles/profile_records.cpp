// Placeholder: replaced by the real implementation.
#include "vazivedereziv/profile_records.h"

boost::optional<ShortCut> ShortCut::from_json(const Json::Value&) { return boost::none; }
Json::Value ShortCut::to_json(const boost::optional<ShortCut>&) { return Json::Value(); }
Link Link::from_json(const Json::Value&) { return Link(); }
Json::Value Link::to_json() const { return Json::Value(); }
PortBinding PortBinding::from_json(const Json::Value&) { return PortBinding(); }
Json::Value PortBinding::to_json() const { return Json::Value(); }
VolumeBinding VolumeBinding::from_json(const Json::Value&) { return VolumeBinding(); }
Json::Value VolumeBinding::to_json() const { return Json::Value(); }
EnvironmentVariables EnvironmentVariables::from_json(const Json::Value&) { return EnvironmentVariables(); }
