#ifndef VAZIVEDEREZIV_PROFILE_RECORDS_H_
#define VAZIVEDEREZIV_PROFILE_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/optional.hpp>
#include <json/value.h>

#include "vazivedereziv/export.h"

// The web shortcut shown for a container. A profile holds an optional one:
// none; to the status page (web_page_url absent); to a web page.
class VAZ_EXPORT ShortCut {
 public:
  boost::optional<std::string> web_page_url;

  // Reads the profile file's "shortcut" object; absent unless
  // "enable_shortcut" is true. Throws what the JSON library throws for a
  // member it cannot convert.
  static boost::optional<ShortCut> from_json(const Json::Value& value);
  // Always writes the four members "enable_shortcut", "enable_status_page",
  // "enable_web_page" and "web_page_url".
  static Json::Value to_json(const boost::optional<ShortCut>& shortcut);
};

// A link to another container.
class VAZ_EXPORT Link {
 public:
  std::string link_container;
  std::string alias;

  static Link from_json(const Json::Value& value);
  Json::Value to_json() const;
};

// A published port.
class VAZ_EXPORT PortBinding {
 public:
  enum Type : int32_t { tcp = 0, udp = 1 };

  int32_t container_port = 0;
  int32_t host_port = 0;
  Type type = tcp;

  static PortBinding from_json(const Json::Value& value);
  Json::Value to_json() const;

  // The engine's port key: "80/tcp", "53/udp"; "80/" for an unknown type.
  std::string to_container_json_key() const;
  // One binding from an engine port key and its value (a list of host
  // bindings, or one binding object). Never throws.
  static PortBinding from_container_json(const std::string& key, const Json::Value& value);
};

// A mount of the container, of one of three kinds, each with its own
// profile-file form:
// - share: a folder below a share of the device, named by its virtual path
//   "/SHARE/path": {"host_volume_file": ..., "mount_point": ..., "type": ...}
//   (the form profiles have always had);
// - volume: a named volume of the engine:
//   {"volume": NAME, "container": ..., "type": ...};
// - host: a host path outside the shares, kept as adoption found it on a
//   container made elsewhere and bound again as it stands:
//   {"host": "/abs/path", "container": ..., "type": ...}.
class VAZ_EXPORT VolumeBinding {
 public:
  enum Kind : int32_t { share = 0, volume = 1, host = 2 };

  // What is mounted: the virtual path (share), the volume's name (volume)
  // or the absolute host path (host).
  std::string host_volume_file;
  // Where it is mounted inside the container.
  std::string mount_point;
  // "rw" or "ro" (the engine's mode text).
  std::string type;
  Kind kind = share;

  // The kind follows the member present: "volume", else "host", else a
  // share binding.
  static VolumeBinding from_json(const Json::Value& value);
  Json::Value to_json() const;
};

// A network the container is attached to, with the further names
// (aliases) other containers of that network reach it by. Its file form
// is {"name": ..., "aliases": [...]}, aliases left out when there are
// none; a plain string is read as a network without aliases.
class VAZ_EXPORT NetworkAttachment {
 public:
  std::string name;
  std::vector<std::string> aliases;

  static NetworkAttachment from_json(const Json::Value& value);
  Json::Value to_json() const;
};

// The engine's health check of a container. Durations in nanoseconds;
// 0 leaves the engine's default. Its file form is {"test": [...],
// "interval", "timeout", "start_period", "retries"}, zeros left out.
class VAZ_EXPORT HealthCheck {
 public:
  // ["NONE"], ["CMD", word...] or ["CMD-SHELL", line], as the engine takes it.
  std::vector<std::string> test;
  int64_t interval = 0;
  int64_t timeout = 0;
  int64_t start_period = 0;
  int64_t retries = 0;

  static HealthCheck from_json(const Json::Value& value);
  Json::Value to_json() const;
  // The engine's "Healthcheck" object.
  Json::Value to_container_json() const;
  bool operator==(const HealthCheck& other) const;
};

// The container's environment: an ordered map from name to value, iterated
// in ascending byte order of the names.
class VAZ_EXPORT EnvironmentVariables {
 public:
  typedef std::map<std::string, std::string> Map;
  typedef Map::key_type key_type;
  typedef Map::mapped_type mapped_type;
  typedef Map::value_type value_type;
  typedef Map::size_type size_type;
  typedef Map::iterator iterator;
  typedef Map::const_iterator const_iterator;

  std::string& operator[](const std::string& name) { return values_[name]; }
  std::string& at(const std::string& name) { return values_.at(name); }
  const std::string& at(const std::string& name) const { return values_.at(name); }
  size_type count(const std::string& name) const { return values_.count(name); }
  iterator find(const std::string& name) { return values_.find(name); }
  const_iterator find(const std::string& name) const { return values_.find(name); }
  std::pair<iterator, bool> insert(const value_type& entry) { return values_.insert(entry); }
  size_type erase(const std::string& name) { return values_.erase(name); }
  iterator erase(const_iterator position) { return values_.erase(position); }
  void clear() { values_.clear(); }
  size_type size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  iterator begin() { return values_.begin(); }
  iterator end() { return values_.end(); }
  const_iterator begin() const { return values_.begin(); }
  const_iterator end() const { return values_.end(); }
  bool operator==(const EnvironmentVariables& other) const { return values_ == other.values_; }
  bool operator!=(const EnvironmentVariables& other) const { return values_ != other.values_; }

  // Reads the profile file's "env_variables": elements {"key", "value"};
  // the first element with a given name wins.
  static EnvironmentVariables from_json(const Json::Value& value);
  // The engine's form: an array of "NAME=value" texts in name order.
  Json::Value to_json() const;
  // Reads the engine's "Env" array of "NAME=value" texts; entries without
  // "=" are dropped, the first of a name wins.
  static EnvironmentVariables from_container_json(const Json::Value& value);

 private:
  Map values_;
};

#endif  // VAZIVEDEREZIV_PROFILE_RECORDS_H_
