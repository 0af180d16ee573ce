#ifndef VAZIVEDEREZIV_SRC_CONTAINERS_CONTAINER_COMMAND_H_
#define VAZIVEDEREZIV_SRC_CONTAINERS_CONTAINER_COMMAND_H_

#include <map>
#include <string>

#include "transport/exchange.h"
#include "vazivedereziv/http_request.h"

namespace vazivedereziv {
namespace detail {

typedef std::map<std::string, std::string> Fields;

// The record's text (code 599) for an inspection that answered with a
// document the container record cannot read.
extern const char kUnreadableInspection[];

// Runs one lifecycle command on the container name: makes sure it is
// described by a profile (adopting it when it has none), then sends method
// on "/containers/" + name + suffix with query and headers and an empty
// body, accepting only 204. Sends nothing when no profile results; the
// error record then holds why.
void run_command(const std::string& name, HTTPRequest::Method method, const std::string& suffix,
                 const Fields& query, const Fields& headers, ErrorRecord error);

// run_command for stop and restart (POST, no headers), which must also end
// a paused container: where the engine refuses with 500 and the container
// is paused, it is unpaused and the command sent once more. Docker stops and
// restarts a paused container itself; Podman refuses (500 "container state
// improper"). When the unpause fails too, the record holds the first
// refusal, the engine's own text.
void run_thawing_command(const std::string& name, const std::string& suffix, const Fields& query,
                         ErrorRecord error);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_CONTAINERS_CONTAINER_COMMAND_H_
