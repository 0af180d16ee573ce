#ifndef VAZIVEDEREZIV_VAZIVEDEREZIV_H_
#define VAZIVEDEREZIV_VAZIVEDEREZIV_H_

// The whole public interface of the library.

#include "vazivedereziv/connection.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/container_streams.h"
#include "vazivedereziv/docker_error.h"
#include "vazivedereziv/engine_event.h"
#include "vazivedereziv/exec.h"
#include "vazivedereziv/filters.h"
#include "vazivedereziv/http_request.h"
#include "vazivedereziv/image.h"
#include "vazivedereziv/message.h"
#include "vazivedereziv/network.h"
#include "vazivedereziv/profile.h"
#include "vazivedereziv/profile_records.h"
#include "vazivedereziv/settings.h"
#include "vazivedereziv/split_command.h"
#include "vazivedereziv/stack.h"
#include "vazivedereziv/std_stream.h"
#include "vazivedereziv/system.h"
#include "vazivedereziv/stop_handle.h"
#include "vazivedereziv/timestamps.h"
#include "vazivedereziv/volume.h"

#endif  // VAZIVEDEREZIV_VAZIVEDEREZIV_H_
