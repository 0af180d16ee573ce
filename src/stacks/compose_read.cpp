// Reading a compose file into a Stack: the YAML document is walked once,
// every key checked against the subset the library carries, every value
// interpolated and checked for its type. Nothing is made from a file that
// does not read whole.

#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include <yaml-cpp/yaml.h>

#include "common/log.h"
#include "mapping/split_command.h"
#include "stacks/compose_text.h"
#include "stacks/stack_paths.h"
#include "transport/exchange.h"
#include "vazivedereziv/split_command.h"
#include "vazivedereziv/stack.h"

namespace detail = vazivedereziv::detail;

namespace {

// A compose file and its ".env" file are read whole; larger ones are no
// compose files anyone writes by hand.
constexpr std::streamsize kMaxFileBytes = 4 * 1024 * 1024;

// Fills text and returns true, or puts the reason in why and returns false with text as it was.
// why holds no path, because both callers, Stack::read and env_files, put the path in front of it
// themselves.
bool read_small_file(const std::string& path, std::string& text, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = "cannot be read";
    return false;
  }
  std::ostringstream out;
  char buffer[8192];
  std::streamsize total = 0;
  // The last read usually comes up short: it sets the stream's fail state although bytes have
  // arrived, so gcount decides whether they still count. A file of 10000 bytes gives 8192, then a
  // failed read with 1808, then a read of 0 that ends the loop. Testing read alone would drop the
  // 1808.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    total += in.gcount();
    // The size is checked while reading, not asked for beforehand, so the limit also holds for a
    // file that grows or reports no size. A file of exactly 4194304 bytes passes and one byte more
    // is refused.
    if (total > kMaxFileBytes) {
      why = "is larger than 4 MiB";
      return false;
    }
    out.write(buffer, in.gcount());
  }
  text = out.str();
  return true;
}

// "app/compose.yml" gives "app", "compose.yml" gives "." and "/compose.yml" gives "/". Without the
// case for slash == 0 a file directly under the root would give an empty folder.
std::string folder_of(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Trailing slashes go first, or "/srv/web/" would give an empty name instead of "web". The root
// "/" does give an empty name, which Reader::read later refuses as no project name.
std::string base_name(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::string::size_type slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// The project name rule of the compose runtimes.
std::string normalized_project(const std::string& text) {
  // Characters outside the rule are dropped, not replaced, and leading "_" and "-" go last, when
  // the dropped characters can no longer hide them: " _My App.2" becomes "_myapp2" and then
  // "myapp2". The result may be empty, so the caller must check it.
  std::string out;
  for (char c : text) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (std::isalnum(static_cast<unsigned char>(lower)) || lower == '_' || lower == '-') out += lower;
  }
  while (!out.empty() && (out[0] == '_' || out[0] == '-')) out.erase(0, 1);
  return out;
}

// The rule for service, container, network and volume keys: the first character must be a letter
// or digit, so "web-1.a" passes while "-web", ".web" and the empty text do not. Unlike
// normalized_project it judges the text and changes nothing.
bool engine_name(const std::string& text) {
  if (text.empty() || !std::isalnum(static_cast<unsigned char>(text[0]))) return false;
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '-') return false;
  }
  return true;
}

// Walks the YAML nodes of one compose file and fills a Stack. Its methods return false on the
// first problem, after fail() has put the place and reason in failure_, and each caller passes
// that false up at once, so the walk stops there. failure() is worth reading only after read()
// returned false.
class Reader {
 public:
  Reader(const std::string& file, const detail::Variables& variables)
      : file_(file), variables_(variables) {}

  const std::string& failure() const { return failure_; }

  // Sections may stand in any order in the file, so the first loop just collects them and the work
  // follows in a fixed order: project name, networks and volumes, services, then the checks across
  // services. On false the stack may be partly filled and must be thrown away, as Stack::read
  // does.
  bool read(const YAML::Node& root, const std::string& name, Stack& stack) {
    // Set before anything else: the fallback project name comes from this folder, and relative
    // env_file and bind paths are resolved against it.
    stack.project_dir = detail::absolute_path(folder_of(file_), "/");
    if (!root.IsMap()) return fail(root, "(top level)", "a compose file is a mapping");
    std::string file_name;
    YAML::Node services;
    YAML::Node networks;
    YAML::Node volumes;
    for (const auto& entry : root) {
      // Keys are taken as written, without interpolation; that is done for values alone. A key
      // that is itself a list or mapping has an empty scalar text and so ends up as an unknown
      // key.
      const std::string key = entry.first.Scalar();
      if (key == "version") {
        std::string ignored;
        // The version is checked like any other single value, so a mapping or a bad variable
        // reference in it still fails, but its text is then dropped and changes nothing in how the
        // file is read.
        if (!scalar(entry.second, key, ignored)) return false;
      } else if (key == "name") {
        if (!scalar(entry.second, key, file_name)) return false;
      } else if (key == "services") {
        services = entry.second;
      } else if (key == "networks") {
        networks = entry.second;
      } else if (key == "volumes") {
        volumes = entry.second;
      } else if (!extension(key)) {
        return unknown(entry.first, key);
      }
    }
    // The caller's name wins over the file's, and that over the folder's. The choice is made on
    // the raw texts before they are normalized: a given name such as "__" normalizes to nothing
    // and is refused below, without falling back to the next source.
    stack.name = normalized_project(!name.empty() ? name : !file_name.empty() ? file_name
                                                                             : base_name(stack.project_dir));
    if (stack.name.empty()) return fail(root, "name", "no project name results from the name or the folder");
    if (!services || !services.IsMap() || services.size() == 0) {
      return fail(services ? services : root, "services", "a compose file needs a mapping of services");
    }
    // A section that was left out, or written with nothing under it, is null and skipped. Both
    // resource lists must be complete before the services are read, since mounts() and
    // attachments() look their names up in them; they also need stack.name for their prefix.
    if (!networks.IsNull() && !resources(networks, "networks", stack.name, true, stack.networks)) return false;
    if (!volumes.IsNull() && !resources(volumes, "volumes", stack.name, false, stack.volumes)) return false;
    for (const auto& entry : services) {
      StackService service;
      service.name = entry.first.Scalar();
      if (!engine_name(service.name)) {
        return fail(entry.first, "services." + service.name, "a service name is letters, digits, \"_\", \".\" and \"-\"");
      }
      if (!read_service(entry.second, "services." + service.name, stack, service)) return false;
      stack.services.push_back(service);
    }
    // These run after the loop because depends_on may name a service further down the file, and
    // the default network depends on what all services attach to.
    return check_dependencies(services, stack) && add_default_network(stack);
  }

 private:
  // Returns false in each case, so callers can write "return fail(...)" or put it at the end of an
  // || chain. A later call replaces the earlier text, so when a failure is reported again on the
  // way out, the last report is the one seen.
  bool fail(const YAML::Node& node, const std::string& key, const std::string& why) {
    const int line = node.Mark().line >= 0 ? node.Mark().line + 1 : 0;
    failure_ = file_ + ":" + std::to_string(line) + ": " + key + ": " + why;
    return false;
  }
  bool unknown(const YAML::Node& key_node, const std::string& path) {
    // Works on the full key path, so "services.web.build" is recognised by its ending and a
    // top-level "build" by itself. The size test keeps the subtraction from wrapping on paths
    // shorter than six characters.
    if (path == "build" || (path.size() >= 6 && path.compare(path.size() - 6, 6, ".build") == 0)) {
      return fail(key_node, path, "building images is not supported: give an image");
    }
    return fail(key_node, path, "unknown key");
  }
  // Keys beginning with "x-" are accepted and ignored wherever this is asked. Callers test it
  // before unknown(), otherwise such a key would fail the whole file.
  static bool extension(const std::string& key) { return key.compare(0, 2, "x-") == 0; }

  // A scalar's text, interpolated.
  bool scalar(const YAML::Node& node, const std::string& key, std::string& out) {
    if (!node.IsScalar()) return fail(node, key, "must be a single value");
    std::string why;
    // The values read by the other helpers pass through here, so checks for numbers, ports or
    // booleans see the text after the variables are filled in: with PORT=8080, "${PORT}:80"
    // reaches ports() as "8080:80".
    if (!detail::interpolate(node.Scalar(), variables_, out, why)) return fail(node, key, why);
    return true;
  }
  bool boolean(const YAML::Node& node, const std::string& key, bool& out) {
    std::string text;
    if (!scalar(node, key, text)) return false;
    // Lowercased first, so "True" and "TRUE" pass. Other YAML spellings such as "yes" or "on" are
    // refused, as are "1" and "0".
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (text != "true" && text != "false") return fail(node, key, "must be true or false");
    out = text == "true";
    return true;
  }
  // The range is inclusive at both ends. out is written just before success, so on failure the
  // field keeps the value it had.
  bool integer(const YAML::Node& node, const std::string& key, int64_t low, int64_t high, int64_t& out) {
    std::string text;
    if (!scalar(node, key, text)) return false;
    try {
      std::size_t used = 0;
      const long long value = std::stoll(text, &used, 10);
      // stoll is more lenient than wanted: it skips leading blanks and stops at the first
      // character that is no digit. For "12k" used is 2 and the size 3, so it is refused. The
      // throw joins the path of stoll's own exceptions for no digits or too large a number, and
      // all end in the same message.
      if (used != text.size() || text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) throw 0;
      if (value < low || value > high) {
        return fail(node, key, "must be between " + std::to_string(low) + " and " + std::to_string(high));
      }
      out = value;
      return true;
    } catch (...) {
      return fail(node, key, "must be a whole number");
    }
  }
  // A string, or a list of strings.
  bool words(const YAML::Node& node, const std::string& key, bool split,
             std::vector<std::string>& out) {
    out.clear();
    if (node.IsSequence()) {
      for (std::size_t i = 0; i < node.size(); ++i) {
        std::string word;
        if (!scalar(node[i], key + "[" + std::to_string(i) + "]", word)) return false;
        out.push_back(word);
      }
      return true;
    }
    std::string text;
    if (!scalar(node, key, text)) return fail(node, key, "must be a string or a list of strings");
    // split matters for a single text alone: command and entrypoint ask for it, so "nginx -g x"
    // becomes three words, while an alias or similar stays one word. The entries of a list are
    // never split, even if they hold blanks.
    if (!split) {
      out.push_back(text);
      return true;
    }
    const auto split_words = split_command(text);
    if (!split_words) return fail(node, key, detail::split_failure(text));
    out = *split_words;
    return true;
  }
  // NAME=value pairs from a mapping or a list of "NAME=value" texts; a
  // name without a value (null, or no "=") takes the variable's value, or
  // is left out when there is none.
  bool pairs(const YAML::Node& node, const std::string& key, bool from_variables,
             std::vector<std::pair<std::string, std::string>>& out) {
    if (node.IsMap()) {
      for (const auto& entry : node) {
        const std::string name = entry.first.Scalar();
        if (entry.second.IsNull()) {
          if (!from_variables) return fail(entry.second, key + "." + name, "needs a value");
          // The value found is used as it stands and is not interpolated again. A name unknown to
          // variables_ adds no pair at all, which differs from a pair with an empty value.
          const auto found = variables_.find(name);
          if (found != variables_.end()) out.emplace_back(name, found->second);
          continue;
        }
        std::string value;
        if (!scalar(entry.second, key + "." + name, value)) return false;
        out.emplace_back(name, value);
      }
      return true;
    }
    if (!node.IsSequence()) return fail(node, key, "must be a mapping or a list of NAME=value");
    for (std::size_t i = 0; i < node.size(); ++i) {
      std::string text;
      if (!scalar(node[i], key + "[" + std::to_string(i) + "]", text)) return false;
      // The split is at the first "=", after interpolation, so later ones belong to the value:
      // "OPTS=a=b" gives OPTS and "a=b", and "EMPTY=" gives an empty value. Duplicate names are
      // kept here; what they mean is up to the caller.
      const std::string::size_type equals = text.find('=');
      if (equals == std::string::npos) {
        if (!from_variables) return fail(node[i], key + "[" + std::to_string(i) + "]", "must be NAME=value");
        const auto found = variables_.find(text);
        if (found != variables_.end()) out.emplace_back(text, found->second);
        continue;
      }
      out.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    }
    return true;
  }

  bool resources(const YAML::Node& node, const std::string& kind, const std::string& project,
                 bool networks, std::vector<StackResource>& out) {
    if (!node.IsMap()) return fail(node, kind, "must be a mapping");
    for (const auto& entry : node) {
      StackResource resource;
      resource.key = entry.first.Scalar();
      const std::string path = kind + "." + resource.key;
      if (!engine_name(resource.key)) return fail(entry.first, path, "is no valid name");
      std::string given_name;
      if (!entry.second.IsNull()) {
        if (!entry.second.IsMap()) return fail(entry.second, path, "must be a mapping");
        for (const auto& option : entry.second) {
          const std::string key = option.first.Scalar();
          const std::string option_path = path + "." + key;
          if (key == "external") {
            if (!boolean(option.second, option_path, resource.external)) return false;
          } else if (key == "name") {
            if (!scalar(option.second, option_path, given_name)) return false;
          } else if (key == "driver") {
            if (!scalar(option.second, option_path, resource.driver)) return false;
          } else if (key == "labels") {
            std::vector<std::pair<std::string, std::string>> labels;
            if (!pairs(option.second, option_path, false, labels)) return false;
            // Labels are read with from_variables false, so a label without a value has already
            // failed and does not pick up a variable of the same name.
            resource.labels.insert(labels.begin(), labels.end());
          } else if (key == "internal" && networks) {
            // A volume with "internal" does not match this branch and falls through to the unknown
            // key, since the same loop reads both networks and volumes.
            if (!boolean(option.second, option_path, resource.internal)) return false;
          } else if (!extension(key)) {
            return unknown(option.first, option_path);
          }
        }
      }
      // Decided after all options are read, because "external" and "name" may come in either
      // order. In project "shop" the key "data" gives "shop_data", or plain "data" when external,
      // since an external resource belongs to no project; an explicit name is used unchanged in
      // both cases.
      resource.name = !given_name.empty() ? given_name
                      : resource.external ? resource.key
                                          : project + "_" + resource.key;
      out.push_back(resource);
    }
    return true;
  }

  // Searches by the key used in the file, not by the resource's engine name. The pointer leads
  // into the vector and is valid only until that vector changes; the callers here merely test it
  // for null.
  static const StackResource* find(const std::vector<StackResource>& list, const std::string& key) {
    for (const StackResource& resource : list) {
      if (resource.key == key) return &resource;
    }
    return nullptr;
  }

  // Networks and volumes of stack must be filled already. Each key's branch sets done instead of
  // returning, so the one test at the end of the loop stops at the first failure. Checks that need
  // the whole service, such as the missing image, come after the loop as keys have no fixed order.
  bool read_service(const YAML::Node& node, const std::string& path, const Stack& stack,
                    StackService& service) {
    if (!node.IsMap()) return fail(node, path, "a service is a mapping");
    std::vector<std::pair<std::string, std::string>> file_environment;
    std::vector<std::pair<std::string, std::string>> environment;
    bool networks_given = false;
    for (const auto& entry : node) {
      const std::string key = entry.first.Scalar();
      const std::string key_path = path + "." + key;
      const YAML::Node& value = entry.second;
      bool done = true;
      if (key == "image") {
        done = scalar(value, key_path, service.image);
      } else if (key == "container_name") {
        // The && and || chain reads as: take the value, then accept it or report it. fail()
        // returns false, so a bad name leaves done false with the message set. An empty name fails
        // too.
        done = scalar(value, key_path, service.container_name) &&
               (engine_name(service.container_name) ||
                fail(value, key_path, "a container name is letters, digits, \"_\", \".\" and \"-\""));
      } else if (key == "command" || key == "entrypoint") {
        std::vector<std::string> list;
        done = words(value, key_path, true, list);
        (key == "command" ? service.command : service.entrypoint) = list;
      } else if (key == "environment") {
        done = pairs(value, key_path, true, environment);
      } else if (key == "env_file") {
        done = env_files(value, key_path, stack.project_dir, file_environment);
      } else if (key == "ports") {
        done = ports(value, key_path, service.ports);
      } else if (key == "volumes") {
        done = mounts(value, key_path, stack, service.volumes);
      } else if (key == "depends_on") {
        done = dependencies(value, key_path, service.depends_on);
      } else if (key == "restart") {
        done = scalar(value, key_path, service.restart) && restart_policy(value, key_path, service.restart);
      } else if (key == "networks") {
        // Records that the key was present, not that it named anything: an empty list leaves the
        // service without any network, while a service without the key gets "default" below.
        networks_given = true;
        done = attachments(value, key_path, stack, service.networks);
      } else if (key == "labels") {
        std::vector<std::pair<std::string, std::string>> labels;
        done = pairs(value, key_path, false, labels);
        service.labels.insert(labels.begin(), labels.end());
      } else if (key == "healthcheck") {
        done = healthcheck(value, key_path, service.healthcheck);
      } else if (key == "mem_limit") {
        std::string text;
        done = scalar(value, key_path, text);
        // This runs even when scalar() failed, so the next two lines test done first: that keeps
        // the earlier message from being overwritten and makes sure *bytes is read only when there
        // is a value.
        const auto bytes = detail::parse_byte_size(text);
        if (done && (!bytes || *bytes < 0)) done = fail(value, key_path, "must be a size such as 512m or 2g");
        if (done) service.mem_limit = *bytes;
      } else if (key == "cpu_shares") {
        done = integer(value, key_path, 2, 262144, service.cpu_shares);
      } else if (key == "user") {
        done = scalar(value, key_path, service.user);
      } else if (key == "working_dir") {
        done = scalar(value, key_path, service.working_dir) &&
               (service.working_dir.empty() || service.working_dir[0] == '/' ||
                fail(value, key_path, "must be an absolute path"));
      } else if (key == "privileged") {
        done = boolean(value, key_path, service.privileged);
      } else if (!extension(key)) {
        return unknown(entry.first, key_path);
      }
      if (!done) return false;
    }
    // Catches both a service without the key and an image whose variables came out empty.
    if (service.image.empty()) return fail(node, path + ".image", "every service needs an image");
    if (!networks_given) service.networks.push_back(StackAttachment{"default", {}});
    // "environment" overrides env_file; the order of first appearance stays.
    std::vector<std::pair<std::string, std::string>> merged = file_environment;
    for (const auto& pair : environment) {
      bool replaced = false;
      // No break after a match, because two env_file entries can both give the same name: with
      // MODE=a and MODE=b from the files and MODE=c in "environment", both entries become c.
      // Stopping at the first would leave MODE=b behind it.
      for (auto& existing : merged) {
        if (existing.first == pair.first) {
          existing.second = pair.second;
          replaced = true;
        }
      }
      if (!replaced) merged.push_back(pair);
    }
    for (const auto& pair : merged) service.environment.push_back(pair.first + "=" + pair.second);
    return true;
  }

  bool env_files(const YAML::Node& node, const std::string& key, const std::string& project_dir,
                 std::vector<std::pair<std::string, std::string>>& out) {
    // A single path is put in a list of one, so both spellings share the loop. Files are read in
    // the order given and their pairs appended, each from a fresh map, so names from one file do
    // not replace those of another here.
    std::vector<YAML::Node> entries;
    if (node.IsSequence()) {
      for (std::size_t i = 0; i < node.size(); ++i) entries.push_back(node[i]);
    } else {
      entries.push_back(node);
    }
    for (const YAML::Node& entry : entries) {
      std::string path;
      if (!scalar(entry, key, path)) return fail(entry, key, "must be a path or a list of paths");
      const std::string full = detail::absolute_path(path, project_dir);
      std::string text;
      std::string why;
      // A listed file that is absent fails the whole read, unlike the ".env" file beside the
      // compose file, which may be missing.
      if (!read_small_file(full, text, why)) return fail(entry, key, full + " " + why);
      detail::Variables values;
      int line = 0;
      if (!detail::read_env_text(text, values, line, why)) {
        return fail(entry, key, full + ":" + std::to_string(line) + ": " + why);
      }
      // The file's own order is lost in its map; names come sorted.
      for (const auto& value : values) out.emplace_back(value.first, value.second);
    }
    return true;
  }

  static bool port_number(const std::string& text, uint16_t& out) {
    // At most five characters, all digits, means stol cannot overflow or throw; the range check
    // then removes 0 and values such as 70000. Signs and blanks are refused by the digit test. out
    // is written only on success.
    if (text.empty() || text.size() > 5) return false;
    for (char c : text) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    const long value = std::stol(text);
    if (value < 1 || value > 65535) return false;
    out = static_cast<uint16_t>(value);
    return true;
  }
  // "N" or "N-M" into first and count.
  static bool port_range(const std::string& text, uint16_t& first, int& count) {
    const std::string::size_type dash = text.find('-');
    uint16_t last = 0;
    if (dash == std::string::npos) {
      count = 1;
      return port_number(text, first);
    }
    // "8000-8002" gives first 8000 and count 3, "8000-8000" gives count 1, and "8002-8000" is
    // refused. An open end such as "8000-" fails because its second half is empty.
    if (!port_number(text.substr(0, dash), first) || !port_number(text.substr(dash + 1), last) ||
        last < first) {
      return false;
    }
    count = last - first + 1;
    return true;
  }

  bool ports(const YAML::Node& node, const std::string& key, std::vector<StackPort>& out) {
    if (!node.IsSequence()) return fail(node, key, "must be a list");
    for (std::size_t i = 0; i < node.size(); ++i) {
      const std::string item_key = key + "[" + std::to_string(i) + "]";
      const YAML::Node& item = node[i];
      if (item.IsMap()) {
        StackPort port;
        for (const auto& entry : item) {
          const std::string name = entry.first.Scalar();
          const std::string option_path = item_key + "." + name;
          std::string text;
          if (name == "target" || name == "published") {
            if (!scalar(entry.second, option_path, text)) return false;
            if (!port_number(text, name == "target" ? port.target : port.published)) {
              return fail(entry.second, option_path, "must be a port from 1 to 65535");
            }
          } else if (name == "host_ip") {
            if (!scalar(entry.second, option_path, port.host_ip)) return false;
          } else if (name == "protocol") {
            if (!scalar(entry.second, option_path, port.protocol)) return false;
            if (port.protocol != "tcp" && port.protocol != "udp") {
              return fail(entry.second, option_path, "must be tcp or udp");
            }
          } else if (name == "mode") {
            // Only swarm tells the two apart; a single engine publishes
            // either on the host.
            if (!scalar(entry.second, option_path, text)) return false;
            if (text != "host" && text != "ingress") return fail(entry.second, option_path, "must be host or ingress");
          } else if (!extension(name)) {
            return unknown(entry.first, option_path);
          }
        }
        // port_number never yields 0, so a target of 0 can only mean that the mapping named none.
        if (port.target == 0) return fail(item, item_key + ".target", "a port needs its target");
        if (!port.host_ip.empty() && port.host_ip != "0.0.0.0") {
          return fail(item, item_key + ".host_ip", "publishing on one address only is not carried");
        }
        out.push_back(port);
        continue;
      }
      std::string text;
      if (!scalar(item, item_key, text)) return fail(item, item_key, "must be a port text or a mapping");
      const auto bad = [&]() {
        return fail(item, item_key, "\"" + text + "\" is no port: [[IP:]HOST:]CONTAINER[/tcp|udp]");
      };
      StackPort port;
      const std::string::size_type slash = text.find('/');
      std::string rest = text.substr(0, slash);
      if (slash != std::string::npos) port.protocol = text.substr(slash + 1);
      if (port.protocol != "tcp" && port.protocol != "udp") return bad();
      if (!rest.empty() && rest[0] == '[') {  // [IPv6]:HOST:CONTAINER
        const std::string::size_type close = rest.find(']');
        // "[::1]:8080:80" has its bracket closed at index 4 and a colon at 5, so the address is
        // "::1" and rest becomes "8080:80". The size test comes before the index, so a text that
        // ends at the bracket is refused without reading past it.
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return bad();
        port.host_ip = rest.substr(1, close - 1);
        rest = rest.substr(close + 2);
      }
      const std::string::size_type last = rest.rfind(':');
      const std::string container = last == std::string::npos ? rest : rest.substr(last + 1);
      std::string host = last == std::string::npos ? std::string() : rest.substr(0, last);
      const std::string::size_type ip_end = host.rfind(':');
      if (ip_end != std::string::npos) {
        if (!port.host_ip.empty()) return bad();
        port.host_ip = host.substr(0, ip_end);
        // For "::1:8080:80" the part left of the host port is "::1", which still holds a colon and
        // is refused: without brackets nobody can tell where the address ends and the port begins.
        host = host.substr(ip_end + 1);
        // An IPv6 address is written in brackets.
        if (port.host_ip.find(':') != std::string::npos) return bad();
      }
      uint16_t target = 0;
      uint16_t published = 0;
      int targets = 0;
      int published_count = 1;
      if (!port_range(container, target, targets)) return bad();
      if (!host.empty() && !port_range(host, published, published_count)) return bad();
      // Ranges are matched one to one, so both sides must have the same length: "8080-8081:80-81"
      // passes and "8080:80-81" does not. With no host part there is nothing to match.
      if (!host.empty() && published_count != targets) return bad();
      if (!port.host_ip.empty() && port.host_ip != "0.0.0.0") {
        return fail(item, item_key, "publishing on one address only is not carried");
      }
      for (int n = 0; n < targets; ++n) {
        StackPort one = port;
        one.target = static_cast<uint16_t>(target + n);
        // 0 stands for no host port given, as in "80" or ":80". The sums stay within 65535,
        // because port_range has checked the last port of both ranges.
        one.published = host.empty() ? 0 : static_cast<uint16_t>(published + n);
        out.push_back(one);
      }
    }
    return true;
  }

  bool bind_source(const YAML::Node& node, const std::string& key, const std::string& text,
                   const std::string& project_dir, std::string& out) {
    if (!text.empty() && text[0] == '~') {
      return fail(node, key, "a home folder (\"~\") names no shared folder: give the folder's path");
    }
    // The path is made absolute before the share check, so the check sees the same path that is
    // stored for the mount. On failure out already holds it, but the caller gives up then.
    out = detail::absolute_path(text, project_dir);
    if (detail::share_of_host_path(out).empty()) {
      return fail(node, key, out + " lies in no shared folder");
    }
    return true;
  }

  bool mounts(const YAML::Node& node, const std::string& key, const Stack& stack,
              std::vector<StackMount>& out) {
    if (!node.IsSequence()) return fail(node, key, "must be a list");
    for (std::size_t i = 0; i < node.size(); ++i) {
      const std::string item_key = key + "[" + std::to_string(i) + "]";
      const YAML::Node& item = node[i];
      StackMount mount;
      std::string source;
      if (item.IsMap()) {
        for (const auto& entry : item) {
          const std::string name = entry.first.Scalar();
          const std::string option_path = item_key + "." + name;
          bool done = true;
          if (name == "type") {
            done = scalar(entry.second, option_path, mount.type) &&
                   (mount.type == "bind" || mount.type == "volume" ||
                    fail(entry.second, option_path, "must be bind or volume"));
          } else if (name == "source") {
            done = scalar(entry.second, option_path, source);
          } else if (name == "target") {
            done = scalar(entry.second, option_path, mount.target);
          } else if (name == "read_only") {
            done = boolean(entry.second, option_path, mount.read_only);
          } else if (!extension(name)) {
            return unknown(entry.first, option_path);
          }
          if (!done) return false;
        }
        if (mount.type.empty()) return fail(item, item_key + ".type", "a mount needs its type");
      } else {
        std::string text;
        if (!scalar(item, item_key, text)) return fail(item, item_key, "must be a mount text or a mapping");
        std::vector<std::string> parts;
        std::string part;
        std::istringstream split(text);
        while (std::getline(split, part, ':')) parts.push_back(part);
        // An empty text gives no parts at all and is refused here, so parts[0] exists below. More
        // than three parts means a colon inside a path, which this form cannot express.
        if (parts.empty() || parts.size() > 3) {
          return fail(item, item_key, "\"" + text + "\" is no mount: [SOURCE:]TARGET[:ro|rw]");
        }
        if (parts.size() == 3) {
          if (parts[2] != "ro" && parts[2] != "rw") return fail(item, item_key, "the mode must be ro or rw");
          mount.read_only = parts[2] == "ro";
        }
        if (parts.size() == 1) {
          mount.target = parts[0];
        } else {
          source = parts[0];
          mount.target = parts[1];
        }
        // The first character alone decides: "/srv/data" and "./data" are binds, "data" is a
        // volume key. "~" counts as a path so that bind_source can refuse it with its own message;
        // otherwise it would be reported as an undeclared volume.
        const bool path_like = !source.empty() && (source[0] == '/' || source[0] == '.' || source[0] == '~');
        mount.type = path_like ? "bind" : "volume";
      }
      if (mount.target.empty() || mount.target[0] != '/') {
        return fail(item, item_key, "the target must be an absolute path in the container");
      }
      if (mount.type == "bind") {
        if (source.empty()) return fail(item, item_key, "a bind needs its source");
        if (!bind_source(item, item_key, source, stack.project_dir, mount.source)) return false;
      } else if (source.empty()) {
        return fail(item, item_key, "an anonymous volume is not kept: name it in the top-level volumes");
      } else {
        if (!find(stack.volumes, source)) {
          return fail(item, item_key, "volume \"" + source + "\" is not declared in the top-level volumes");
        }
        // The key from the file is stored, not the engine's name: for "data" in project "shop"
        // this stays "data", and the matching entry of stack.volumes holds "shop_data".
        mount.source = source;
      }
      out.push_back(mount);
    }
    return true;
  }

  // The services named here are not looked up yet, since later ones are still unread;
  // check_dependencies does that. A list entry, or a mapping without "condition", leaves the
  // condition at the default of StackDependency.
  bool dependencies(const YAML::Node& node, const std::string& key, std::vector<StackDependency>& out) {
    if (node.IsSequence()) {
      for (std::size_t i = 0; i < node.size(); ++i) {
        StackDependency dependency;
        if (!scalar(node[i], key + "[" + std::to_string(i) + "]", dependency.service)) return false;
        out.push_back(dependency);
      }
      return true;
    }
    if (!node.IsMap()) return fail(node, key, "must be a list of services or a mapping");
    for (const auto& entry : node) {
      StackDependency dependency;
      dependency.service = entry.first.Scalar();
      const std::string path = key + "." + dependency.service;
      if (!entry.second.IsMap()) return fail(entry.second, path, "must be a mapping with a condition");
      for (const auto& option : entry.second) {
        const std::string name = option.first.Scalar();
        if (name != "condition") {
          if (extension(name)) continue;
          return unknown(option.first, path + "." + name);
        }
        if (!scalar(option.second, path + ".condition", dependency.condition)) return false;
        if (dependency.condition != "service_started" && dependency.condition != "service_healthy" &&
            dependency.condition != "service_completed_successfully") {
          return fail(option.second, path + ".condition",
                      "must be service_started, service_healthy or service_completed_successfully");
        }
      }
      out.push_back(dependency);
    }
    return true;
  }

  bool restart_policy(const YAML::Node& node, const std::string& key, const std::string& text) {
    if (text == "no" || text == "always" || text == "unless-stopped" || text == "on-failure") return true;
    // "on-failure:" is 11 characters, so a length of 12 to 20 leaves one to nine digits, and the
    // largest count, 999999999, fits in a 32-bit int. "on-failure:" with nothing after it is
    // refused. The text itself is stored unchanged by the caller.
    if (text.compare(0, 11, "on-failure:") == 0 && text.size() > 11 && text.size() < 21) {
      bool digits = true;
      for (std::size_t i = 11; i < text.size(); ++i) digits = digits && std::isdigit(static_cast<unsigned char>(text[i]));
      if (digits) return true;
    }
    return fail(node, key, "must be no, always, unless-stopped or on-failure[:N]");
  }

  bool attachments(const YAML::Node& node, const std::string& key, const Stack& stack,
                   std::vector<StackAttachment>& out) {
    const auto declared = [&](const YAML::Node& at, const std::string& name) {
      // "default" needs no declaration, because add_default_network creates it at the end if the
      // file did not. Any other name must be in the top-level networks, which are read before the
      // services.
      return name == "default" || find(stack.networks, name) ||
             fail(at, key, "network \"" + name + "\" is not declared in the top-level networks");
    };
    if (node.IsSequence()) {
      for (std::size_t i = 0; i < node.size(); ++i) {
        StackAttachment attachment;
        if (!scalar(node[i], key + "[" + std::to_string(i) + "]", attachment.network)) return false;
        if (!declared(node[i], attachment.network)) return false;
        out.push_back(attachment);
      }
      return true;
    }
    if (!node.IsMap()) return fail(node, key, "must be a list of networks or a mapping");
    for (const auto& entry : node) {
      StackAttachment attachment;
      attachment.network = entry.first.Scalar();
      const std::string path = key + "." + attachment.network;
      if (!declared(entry.first, attachment.network)) return false;
      // A network with nothing after its colon is a plain attachment without aliases, the same as
      // its name in a list.
      if (!entry.second.IsNull()) {
        if (!entry.second.IsMap()) return fail(entry.second, path, "must be a mapping");
        for (const auto& option : entry.second) {
          const std::string name = option.first.Scalar();
          if (name == "aliases") {
            if (!words(option.second, path + ".aliases", false, attachment.aliases)) return false;
          } else if (!extension(name)) {
            return unknown(option.first, path + "." + name);
          }
        }
      }
      out.push_back(attachment);
    }
    return true;
  }

  bool duration(const YAML::Node& node, const std::string& key, int64_t& out) {
    std::string text;
    if (!scalar(node, key, text)) return false;
    const auto value = detail::parse_duration(text);
    if (!value) return fail(node, key, "must be a duration such as 30s or 1m30s");
    out = *value;
    return true;
  }

  bool healthcheck(const YAML::Node& node, const std::string& key, boost::optional<StackHealthcheck>& out) {
    if (!node.IsMap()) return fail(node, key, "must be a mapping");
    StackHealthcheck check;
    bool disable = false;
    for (const auto& entry : node) {
      const std::string name = entry.first.Scalar();
      const std::string path = key + "." + name;
      bool done = true;
      if (name == "test") {
        if (entry.second.IsSequence()) {
          done = words(entry.second, path, false, check.test);
          // The empty test must come first, as it guards test[0]. The first word tells how the
          // rest is run, so a list that starts with the program itself, such as ["curl", "-f"], is
          // refused instead of losing its first word.
          if (done && (check.test.empty() ||
                       (check.test[0] != "NONE" && check.test[0] != "CMD" && check.test[0] != "CMD-SHELL"))) {
            done = fail(entry.second, path, "a list begins with NONE, CMD or CMD-SHELL");
          }
        } else {
          std::string line;
          done = scalar(entry.second, path, line);
          // A plain text is a shell line: "curl -f localhost" becomes CMD-SHELL followed by the
          // whole line as one word.
          check.test = {"CMD-SHELL", line};
        }
      } else if (name == "interval") {
        done = duration(entry.second, path, check.interval);
      } else if (name == "timeout") {
        done = duration(entry.second, path, check.timeout);
      } else if (name == "start_period") {
        done = duration(entry.second, path, check.start_period);
      } else if (name == "retries") {
        done = integer(entry.second, path, 0, 1000000, check.retries);
      } else if (name == "disable") {
        done = boolean(entry.second, path, disable);
      } else if (!extension(name)) {
        return unknown(entry.first, path);
      }
      if (!done) return false;
    }
    // Applied after the loop, so "disable: true" wins over a test and timings wherever they stand
    // in the mapping. "disable: false" leaves the check as it was read.
    if (disable) check = StackHealthcheck{{"NONE"}, 0, 0, 0, 0};
    out = check;
    return true;
  }

  bool check_dependencies(const YAML::Node& services, Stack& stack) {
    for (const StackService& service : stack.services) {
      for (const StackDependency& dependency : service.depends_on) {
        // This pass over all services must finish before the search below, which dereferences
        // stack.service() without a test and relies on each dependency being found.
        if (!stack.service(dependency.service)) {
          return fail(services[service.name], "services." + service.name + ".depends_on",
                      "\"" + dependency.service + "\" is no service of this file");
        }
      }
    }
    // Depth-first search; the path on the stack names the cycle.
    std::map<std::string, int> state;  // 1 visiting, 2 done
    std::vector<std::string> path;
    // A std::function because the lambda calls itself by name. A service unseen so far has state
    // 0, which the map supplies on first access. Services marked 2 are not entered again, so one
    // that many others depend on is searched once.
    std::function<bool(const StackService&)> visit = [&](const StackService& service) {
      state[service.name] = 1;
      path.push_back(service.name);
      for (const StackDependency& dependency : service.depends_on) {
        const int seen = state[dependency.service];
        if (seen == 1) {
          std::string cycle;
          bool inside = false;
          // path may begin with services that merely lead to the cycle, so names are left out
          // until the repeated one is met. With path a, b, c and c depending on b, the text is "b
          // -> c -> b". A service that depends on itself gives "a -> a".
          for (const std::string& name : path) {
            inside = inside || name == dependency.service;
            if (inside) cycle += name + " -> ";
          }
          return fail(services[dependency.service], "services." + dependency.service + ".depends_on",
                      "dependency cycle: " + cycle + dependency.service);
        }
        if (seen == 0 && !visit(*stack.service(dependency.service))) return false;
      }
      path.pop_back();
      state[service.name] = 2;
      return true;
    };
    // Each service is tried as a start, because a cycle need not be reachable from the first one.
    for (const StackService& service : stack.services) {
      if (state[service.name] == 0 && !visit(service)) return false;
    }
    return true;
  }

  bool add_default_network(Stack& stack) {
    bool used = false;
    for (const StackService& service : stack.services) {
      for (const StackAttachment& attachment : service.networks) used = used || attachment.network == "default";
    }
    // A "default" network that the file declares keeps its own name and options. If no service
    // uses it, none is made, so a stack whose services all name other networks gets no
    // "shop_default".
    if (used && !find(stack.networks, "default")) {
      StackResource network;
      network.key = "default";
      network.name = stack.name + "_default";
      stack.networks.push_back(network);
    }
    return true;
  }

  std::string file_;
  detail::Variables variables_;
  std::string failure_;
};

}  // namespace

boost::shared_ptr<Stack> Stack::read(const std::string& file,
                                     const std::map<std::string, std::string>& environment,
                                     const std::string& name, boost::optional<DockerError&> error) {
  // The single way out on failure: it logs the reason, hands it to error and returns a null
  // pointer, so the caller never gets a partly read stack.
  const auto refuse = [&](const std::string& why) {
    VAZ_LOG("stack %s: %s", file.c_str(), why.c_str());
    detail::fail(error, detail::kLibraryFailure, why);
    return boost::shared_ptr<Stack>();
  };
  std::string text;
  std::string why;
  if (!read_small_file(file, text, why)) return refuse(file + ": " + why);
  std::string env_text;

  // The ".env" file beside the compose file; the caller's environment wins.
  detail::Variables variables;
  const std::string env_path = folder_of(file) + "/.env";
  struct stat status;
  // A missing ".env" is normal and leaves env_text empty, but one that is there and cannot be read
  // or parsed refuses the stack, since going on would run it with values missing.
  if (::stat(env_path.c_str(), &status) == 0) {
    int line = 0;
    if (!read_small_file(env_path, env_text, why)) return refuse(env_path + ": " + why);
    if (!detail::read_env_text(env_text, variables, line, why)) {
      return refuse(env_path + ":" + std::to_string(line) + ": " + why);
    }
  }
  // Assigned after the file's values, so they replace them: TAG=1 in ".env" and TAG=2 from the
  // caller gives 2. Reader copies the finished map, so it must be complete before the reader is
  // made.
  for (const auto& variable : environment) variables[variable.first] = variable.second;

  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& failure) {
    return refuse(file + ":" + std::to_string(failure.mark.line + 1) + ": " + failure.msg);
  }
  boost::shared_ptr<Stack> stack(new Stack);
  // Both texts are kept as read from disk, with their variables still unfilled; the interpolated
  // values go into the stack's other members.
  stack->file_text = text;
  stack->env_text = env_text;
  Reader reader(file, variables);
  // A second try block, because YAML::Load reports malformed text while the walk can throw on
  // access to a node. Both end in refuse(), so no YAML exception leaves this function.
  try {
    if (!reader.read(root, name, *stack)) return refuse(reader.failure());
  } catch (const YAML::Exception& failure) {
    return refuse(file + ":" + std::to_string(failure.mark.line + 1) + ": " + failure.msg);
  }
  return stack;
}
