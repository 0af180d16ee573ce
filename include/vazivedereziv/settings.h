#ifndef VAZIVEDEREZIV_SETTINGS_H_
#define VAZIVEDEREZIV_SETTINGS_H_

#include <chrono>
#include <cstdint>
#include <string>

#include "vazivedereziv/export.h"

// Where the library finds the engine and the profiles, and how long and how
// much it waits for and reads from them. One record holds them for the
// whole process; the library reads no environment variable and no file for
// them. Every use reads the values anew, so a change takes effect at the
// next operation: the next request goes to a changed socket (the
// process-wide connection reconnects), the next profile step to a changed
// folder. An operation already running keeps the socket and folder it
// started with, and reads the limits again at each wait.
//
// Safe from any thread: get() and set() may run at the same time in any
// number of threads, and each get() gives one whole record, as it stood
// before or after a concurrent set(). A change of one member is a get(),
// the change and a set(); two threads that do that at the same time keep
// only one of the two changes. Neither is safe in a signal handler.
struct VAZ_EXPORT Settings {
  // The Docker Engine's Unix socket. At most 107 bytes (a Unix socket
  // address), not empty.
  std::string engine_socket = "/var/run/docker.sock";
  // The folder of the profile files; set() adds the trailing "/" when it
  // is missing. Not empty.
  std::string profile_directory = "/var/packages/Docker/etc/";
  // The folder of the stacks' kept files (a folder per stack); set() adds
  // the trailing "/" when it is missing. Empty: "stacks/" beside the
  // profile folder ("/var/packages/Docker/stacks/" for the default one).
  std::string stack_directory;
  // How long a read from the engine may wait for its next byte.
  std::chrono::milliseconds receive_limit{60000};
  // How long a profile file lock is tried before the step gives up.
  std::chrono::milliseconds lock_limit{30000};
  // A reply larger than this ends its exchange as a receive failure, so
  // that an engine that never stops sending cannot exhaust the memory.
  std::uint64_t reply_limit_bytes = 256u * 1024u * 1024u;
  // The largest reply that is read as a JSON document; larger ones fail
  // unparsed (599). A parsed document may take up to about 80 times the
  // memory of its text (docs/RELIABILITY.md).
  std::uint64_t json_limit_bytes = 24u * 1024u * 1024u;

  // The settings now in force (the defaults above until a set()).
  static Settings get();
  // Puts settings in force. False, with nothing changed, when a member is
  // out of its range: an empty socket path or one too long for a Unix
  // socket address, an empty folder, a path holding a NUL byte, a byte
  // limit of 0, or a time limit that is not positive or longer than
  // 2147483647 ms (24 days). Never throws.
  static bool set(const Settings& settings);
  // Why set() would refuse settings, or the empty string when it would put
  // them in force.
  static std::string refusal(const Settings& settings);
};

#endif  // VAZIVEDEREZIV_SETTINGS_H_
