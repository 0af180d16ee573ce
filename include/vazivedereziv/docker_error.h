#ifndef VAZIVEDEREZIV_DOCKER_ERROR_H_
#define VAZIVEDEREZIV_DOCKER_ERROR_H_

#include <cstdint>
#include <string>

#include "vazivedereziv/export.h"

// The error record of every engine operation, owned by the caller. An
// operation writes it only when one was passed and only when it fails.
struct VAZ_EXPORT DockerError {
  // The HTTP status the operation did not accept; 599 when the library
  // failed after a reply; 0 when no reply was parsed at all.
  uint16_t code = 0;
  // The reply's body text, or a fixed text.
  std::string message;
};

#endif  // VAZIVEDEREZIV_DOCKER_ERROR_H_
