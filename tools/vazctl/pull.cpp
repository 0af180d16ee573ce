#include <unistd.h>

#include <iostream>
#include <string>

#include <vazivedereziv/vazivedereziv.h>

#include "progress_bar.h"
#include "vazctl.h"

namespace vazctl {

namespace {

// The local image's id under reference, or empty when there is none (or it
// could not be looked at).
std::string local_image_id(const Image::Name& reference) {
  Outcome inspecting;
  Json::Value document = Image::inspect(reference, inspecting.record);
  const Json::Value& id = document["Id"];
  return document.isObject() && id.isString() ? id.asString() : std::string();
}

}  // namespace

int read_registry_login(const std::string& command, const Arguments& arguments, Image::Credentials& credentials,
                        bool& login) {
  // A password is taken from standard input only, never from the command
  // line, where other users of the machine could read it.
  login = arguments.given("--username");
  if (login != arguments.has("--password-stdin")) {
    return usage_error(command, "--username and --password-stdin go together");
  }
  if (!login) return kOk;
  credentials.username = arguments.value("--username");
  if (!read_password(credentials.password)) return usage_error(command, "no password on standard input");
  if (credentials.password.size() > kMaxPassword) {
    forget_password(credentials);
    return usage_error(command, "the password on standard input is longer than 4096 bytes");
  }
  return kOk;
}

void forget_password(Image::Credentials& credentials) {
  if (!credentials.password.empty()) explicit_bzero(&credentials.password[0], credentials.password.capacity());
  credentials.password.clear();
}

PullDisplay::PullDisplay(const std::string& reference) {
  progress = PullProgress();
  progress.terminal = isatty(STDOUT_FILENO) == 1;
  progress.reference = reference;
  progress.started = Clock::now();
}

bool PullDisplay::show(uint64_t bytes) {
  on_progress(bytes);
  return true;
}

void PullDisplay::finish() {
  if (progress.terminal && progress.ever_shown) {
    ::vazctl::show();  // the final count
    std::cout << std::endl;
  }
}

int run_pull(const Arguments& arguments) {
  Image::Name name;
  if (!parse_reference(arguments.operands[0], name)) {
    return usage_error("pull", "not an image reference: " + arguments.operands[0]);
  }
  std::string prefix = arguments.value("--prefix");
  // "127.0.0.1:5000" names a registry; without the "/" the engine would
  // read "127.0.0.1:5000busybox" as an image of Docker Hub.
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  Image::Credentials credentials;
  bool login = false;
  int status = kOk;
  if (!read_login(arguments, "pull", credentials, login, status)) return status;

  const std::string reference = prefix + static_cast<std::string>(name);
  ProgressBar progress(reference, isatty(STDOUT_FILENO) == 1);
  std::cout << "pulling " << reference << std::endl;
  const int read = read_registry_login("pull", arguments, credentials, login);
  if (read != kOk) return read;
  progress = PullProgress();
  progress.terminal = isatty(STDOUT_FILENO) == 1;
  progress.reference = prefix + static_cast<std::string>(name);
  progress.started = Clock::now();
  std::cout << "pulling " << progress.reference << std::endl;
  // The engine announces only some layers' sizes (none at all for a layer
  // that arrives before its first progress event), so a total of zero does
  // not mean nothing came; the local image before and after tells.
  const Image::Name local(prefix + name.repository, name.tag);
  const std::string before = local_image_id(local);

  const Image::Progress shown = [&progress](uint64_t bytes) {
    progress.update(bytes);
    return true;
  };
  Outcome pulling;
  if (login) {
    Image::pull(prefix, name, credentials, shown, pulling.record);
    wipe_password(credentials);
  } else {
    Image::pull(prefix, name, shown, pulling.record);
  }
  progress.finish();
  if (pulling.failed()) return report(reference, pulling.record);

  if (progress.bytes() == 0) {
    const std::string after = local_image_id(local);
    if (!before.empty() && before == after) {
      std::cout << reference << ": done, nothing to download" << std::endl;
    } else if (after.empty()) {
      std::cout << reference << ": done in " << progress.seconds_text() << std::endl;
    } else {
      std::cout << reference << ": done, image " << short_id(after) << " in " << progress.seconds_text()
                << "; the engine reported no download sizes" << std::endl;
    }
  } else {
    std::cout << reference << ": done, " << human_bytes(progress.bytes()) << " in " << progress.seconds_text()
              << std::endl;
  }
  return kOk;
}

}  // namespace vazctl
