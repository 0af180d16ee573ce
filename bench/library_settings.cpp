// Points the library at what this benchmark program measures (the socket
// and profile folder bench/CMakeLists.txt gives it), before main runs.

#include <cstdio>
#include <cstdlib>

#include "vazivedereziv/settings.h"

namespace {

const bool kSettingsUsed = [] {
  Settings settings;
  settings.engine_socket = VAZB_LIBRARY_SOCKET;
  settings.profile_directory = VAZB_LIBRARY_PROFILES;
  if (!Settings::set(settings)) {
    std::fprintf(stderr, "vazb: settings refused: %s\n", Settings::refusal(settings).c_str());
    std::exit(64);
  }
  return true;
}();

}  // namespace
