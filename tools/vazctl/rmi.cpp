/*
 * Removes the named images one by one and prints what each removal untagged and deleted; a failed
 * image is reported and the rest are still tried, unless the engine cannot be reached, which ends
 * the run.
 */
#include <iostream>
#include <string>

#include <vazivedereziv/vazivedereziv.h>

#include "acting.h"

namespace vazctl {

int run_rmi(const Arguments& arguments) {
  Image::RemoveOptions options;
  options.force = arguments.has("--force");
  options.noprune = arguments.has("--no-prune");
  return for_each_operand(arguments.operands, [&options](const std::string& image) {
    Outcome outcome;
    const boost::optional<Image::Removal> removal = Image::remove(image, options, outcome.record);
    if (!removal) return report(image, outcome.record);
    for (const std::string& reference : removal->untagged) std::cout << "Untagged: " << reference << "\n";
    for (const std::string& id : removal->deleted) std::cout << "Deleted: " << id << "\n";
    std::cout << std::flush;
    return kOk;
  });
}

}  // namespace vazctl
