#include <iostream>
#include <string>

#include <vazivedereziv/vazivedereziv.h>

#include "acting.h"

namespace vazctl {

int run_rmi(const Arguments& arguments) {
  Image::RemoveOptions options;
  options.force = arguments.has("-f") || arguments.has("--force");
  options.noprune = arguments.has("--no-prune");
  int status = kOk;
  for (const std::string& image : arguments.operands) {
    Outcome outcome;
    const boost::optional<Image::Removal> removal = Image::remove(image, options, outcome.record);
    if (!removal) {
      // Every later image would fail alike at an engine that is not there.
      if (report(image, outcome.record) == kUnreachable) return kUnreachable;
      status = kFailed;
      continue;
    }
    for (const std::string& reference : removal->untagged) std::cout << "Untagged: " << reference << "\n";
    for (const std::string& id : removal->deleted) std::cout << "Deleted: " << id << "\n";
    std::cout << std::flush;
  }
  return status;
}

}  // namespace vazctl
