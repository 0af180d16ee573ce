/*
 * Gives an existing image a further reference, checking the new one before the library is called.
 */
#include <string>

#include <vazivedereziv/vazivedereziv.h>

#include "vazctl.h"

namespace vazctl {

int run_tag(const Arguments& arguments) {
  const std::string& source = arguments.operands[0];
  Image::Name target;
  // parse_reference also takes REPOSITORY@DIGEST, leaving the digest in tag, and a digest cannot
  // be a new tag. Without a tag, "app" becomes "app:latest".
  if (!parse_reference(arguments.operands[1], target) || Image::is_digest(target.tag)) {
    return usage_error("tag", "not an image reference with a tag: " + arguments.operands[1]);
  }
  Outcome tagging;
  if (!Image::tag(source, target, tagging.record)) return report(source, tagging.record);
  return kOk;
}

}  // namespace vazctl
