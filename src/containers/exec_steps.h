#ifndef VAZIVEDEREZIV_SRC_CONTAINERS_EXEC_STEPS_H_
#define VAZIVEDEREZIV_SRC_CONTAINERS_EXEC_STEPS_H_

#include <cstdint>
#include <string>

#include <boost/optional.hpp>

#include "transport/exchange.h"
#include "vazivedereziv/exec.h"
#include "vazivedereziv/http_request.h"

// The steps Exec::run and Exec::terminal share: create the command in the
// engine, start it, and read its exit code.

namespace vazivedereziv {
namespace detail {

// Creates the command in the container; its exec id, or empty with the
// record filled (the engine's 409 for a container that is not running).
std::string create_exec(const std::string& container, const ExecOptions& options, bool terminal,
                        bool input, ErrorRecord error);

// The start request of exec id (the engine answers it with the output).
HTTPRequest exec_start_request(const std::string& id, bool terminal);

// The exit code of exec id once the engine recorded its end, waiting a few
// seconds at most for it; empty with the record filled otherwise.
boost::optional<int64_t> exec_exit_code(const std::string& id, ErrorRecord error);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_CONTAINERS_EXEC_STEPS_H_
