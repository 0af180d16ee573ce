/*
 * Pushes one tagged image to its registry, showing progress as the engine reports bytes and ending
 * with a line of size, time and digest. The reference and the login are settled first, so a usage
 * error is found before the engine is contacted.
 */
#include <unistd.h>

#include <iostream>
#include <string>

#include <vazivedereziv/vazivedereziv.h>

#include "progress_bar.h"
#include "vazctl.h"

namespace vazctl {

int run_push(const Arguments& arguments) {
  Image::Name name;
  if (!parse_reference(arguments.operands[0], name) || Image::is_digest(name.tag)) {
    return usage_error("push", "not an image reference with a tag: " + arguments.operands[0]);
  }
  Image::Credentials credentials;
  bool login = false;
  int status = kOk;
  if (!read_login(arguments, "push", credentials, login, status)) return status;

  const std::string reference = static_cast<std::string>(name);
  ProgressBar progress(reference, isatty(STDOUT_FILENO) == 1);
  std::cout << "pushing " << reference << std::endl;
  const Image::Progress shown = [&progress](uint64_t bytes) {
    progress.update(bytes);
    return true;
  };
  Outcome pushing;
  boost::optional<Image::PushReport> pushed;
  if (login) {
    pushed = Image::push(name, credentials, shown, pushing.record);
    // Wiped before the result is looked at, so the password is cleared after a failed push as
    // well.
    wipe_password(credentials);
  } else {
    pushed = Image::push(name, shown, pushing.record);
  }
  progress.finish();
  if (!pushed) return report(reference, pushing.record);
  std::cout << reference << ": done, " << human_bytes(pushed->bytes) << " in " << progress.seconds_text();
  // The digest is optional in the report and is left out when empty.
  if (!pushed->digest.empty()) std::cout << ", digest " << pushed->digest;
  std::cout << std::endl;
  return kOk;
}

}  // namespace vazctl
