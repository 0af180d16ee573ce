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
