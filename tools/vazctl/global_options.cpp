/*
 * Settles which engine socket, profile folder and receive limit the library works with before a
 * command runs. apply_global_options lets take_option eat known options from the front of the
 * words until one is unknown, then fills a copy of the library's settings from the option, the
 * environment or neither. The copy goes into force only after the library has checked it, so a
 * refusal leaves the settings as they were. Every refusal goes through refuse, which gives the
 * status to return.
 */
#include "global_options.h"

#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <string>
#include <vector>

#include <vazivedereziv/settings.h>

#include "vazctl.h"

namespace vazctl {

const char kGlobalOptionsHelp[] =
    "Options (before the command):\n"
    "  -H, --host unix://PATH     the Docker Engine's socket; default $DOCKER_HOST,\n"
    "                             else unix:///var/run/docker.sock (Unix sockets only)\n"
    "  --profiles DIR             the profile folder; default $VAZ_PROFILE_DIR, else\n"
    "                             /var/packages/Docker/etc/\n"
    "  --receive-limit SECONDS    how long to wait for the engine's next byte before\n"
    "                             giving up (default 60)\n";

namespace {

// An array and not a pointer, so that sizeof less the final null gives the length, 7.
const char kUnixScheme[] = "unix://";

// The value of a global option at words[index] ("-H X", "--host=X"), moved
// past it; false when word is no global option of name's spellings.
bool take_option(const std::vector<std::string>& words, std::size_t& index,
                 std::initializer_list<const char*> spellings, std::string& value, bool& missing) {
  // True tells only that the word is one of the spellings. When its value is missing, index stays
  // on it, so a caller looks at missing before it uses value.
  const std::string& word = words[index];
  for (const char* spelling : spellings) {
    const std::string name = spelling;
    if (word == name) {
      if (index + 1 >= words.size()) {
        missing = true;
        return true;
      }
      value = words[index + 1];
      index += 2;
      return true;
    }
    // A word shorter than the name and "=" compares unequal. "--host=" matches and gives an empty
    // value.
    if (word.compare(0, name.size() + 1, name + "=") == 0) {
      value = word.substr(name.size() + 1);
      index += 1;
      return true;
    }
  }
  return false;
}

// Seconds, decimals allowed ("1.5"), as whole milliseconds; false unless
// positive.
bool parse_seconds(const std::string& text, std::chrono::milliseconds& limit) {
  // Keeps out what strtod would take besides: signs, blanks, exponents, hexadecimal, "inf" and
  // "nan".
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  // For "1.2.3" strtod stops at the second point, and *end shows it.
  if (*end != '\0' || !(seconds > 0) || seconds > 2147483.647) return false;
  // Rounds to the nearest millisecond: "0.0004" becomes 0.9, is cut to 0 and refused below.
  limit = std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0 + 0.5));
  return limit.count() > 0;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

int refuse(const std::string& subject, const std::string& text) {
  std::cerr << "vazctl: " << subject << ": " << text << std::endl;
  return kUsage;
}

}  // namespace

int apply_global_options(std::vector<std::string>& words) {
  std::string host;
  std::string profiles;
  bool host_given = false;
  bool profiles_given = false;
  std::chrono::milliseconds receive_limit(0);
  std::size_t index = 0;
  while (index < words.size()) {
    const std::string word = words[index];
    bool missing = false;
    std::string value;
    if (take_option(words, index, {"-H", "--host"}, value, missing)) {
      if (missing) return refuse(word, "needs a value (unix://PATH)");
      host = value;
      host_given = true;
    } else if (take_option(words, index, {"--profiles"}, value, missing)) {
      if (missing) return refuse(word, "needs a value (a folder)");
      profiles = value;
      profiles_given = true;
    } else if (take_option(words, index, {"--receive-limit"}, value, missing)) {
      if (missing) return refuse(word, "needs a value (seconds)");
      if (!parse_seconds(value, receive_limit)) {
        return refuse("--receive-limit " + value, "not a number of seconds above 0 (at most 2147483)");
      }
    } else {
      // The command word, or an option of its own; the rest is left for the command.
      break;
    }
  }
  words.erase(words.begin(), words.begin() + static_cast<long>(index));

  // As the docker command: the option wins over the environment, and an
  // empty variable counts as unset.
  std::string host_source = "-H " + host;
  // An option given empty, "--host=", still counts as given: the variable is not read and the
  // library's socket stays.
  if (!host_given) {
    host = environment("DOCKER_HOST");
    host_source = "DOCKER_HOST=" + host;
  }
  std::string profiles_source = "--profiles " + profiles;
  if (!profiles_given) {
    profiles = environment("VAZ_PROFILE_DIR");
    profiles_source = "VAZ_PROFILE_DIR=" + profiles;
  }

  Settings settings = Settings::get();
  if (!host.empty()) {
    if (host.compare(0, sizeof kUnixScheme - 1, kUnixScheme) != 0) {
      return refuse(host_source, "only Unix sockets are supported: give unix://PATH");
    }
    const std::string path = host.substr(sizeof kUnixScheme - 1);
    // "unix://" alone is the default socket, as for the docker command.
    if (!path.empty()) settings.engine_socket = path;
  }
  if (!profiles.empty()) settings.profile_directory = profiles;
  // 0 stands for not given, as parse_seconds refuses it.
  if (receive_limit.count() > 0) settings.receive_limit = receive_limit;
  const std::string refusal = Settings::refusal(settings);
  if (!refusal.empty()) {
    // The refusal is text only, so its first 17 characters tell which source to name; any other
    // wording is put down to the profile folder.
    const bool socket_refused = refusal.compare(0, 17, "the engine socket") == 0;
    return refuse(socket_refused ? host_source : profiles_source, refusal);
  }
  Settings::set(settings);
  return kOk;
}

}  // namespace vazctl
