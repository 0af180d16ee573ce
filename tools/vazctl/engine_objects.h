#ifndef VAZIVEDEREZIV_TOOLS_VAZCTL_ENGINE_OBJECTS_H_
#define VAZIVEDEREZIV_TOOLS_VAZCTL_ENGINE_OBJECTS_H_

#include <map>
#include <string>
#include <vector>

#include <vazivedereziv/vazivedereziv.h>

#include "vazctl.h"

// The network and volume commands, and what they share: filters and
// KEY=VALUE options read as the docker command reads them, and the
// question a prune asks first.
namespace vazctl {

int run_network_ls(const Arguments& arguments);
int run_network_inspect(const Arguments& arguments);
int run_network_create(const Arguments& arguments);
int run_network_rm(const Arguments& arguments);
int run_network_connect(const Arguments& arguments);
int run_network_disconnect(const Arguments& arguments);
int run_network_prune(const Arguments& arguments);
int run_volume_ls(const Arguments& arguments);
int run_volume_inspect(const Arguments& arguments);
int run_volume_create(const Arguments& arguments);
int run_volume_rm(const Arguments& arguments);
int run_volume_prune(const Arguments& arguments);

// Reads "KEY=VALUE" texts (the value may hold "="; "KEY" alone gives an
// empty value when bare_key is set) into pairs; false with a reason naming
// option and the text otherwise.
bool parse_pairs(const std::vector<std::string>& texts, const std::string& option, bool bare_key,
                 std::map<std::string, std::string>& pairs, std::string& problem);
// Reads the --filter texts "KEY=VALUE" into filters (a key may repeat);
// false with a reason otherwise.
bool parse_filters(const std::vector<std::string>& texts, EngineFilters& filters, std::string& problem);

// What the user said to a prune.
enum class PruneAnswer { go, declined, cannot_ask };

// Whether a prune may go ahead: at once with force; otherwise warning and
// "Are you sure you want to continue? [y/N]" on a terminal, answered "y" or
// "yes". Without force and without a terminal on standard input nobody can
// answer: cannot_ask, after saying so.
PruneAnswer confirm_prune(bool force, const std::string& warning);
// The exit status for an answer other than go: 0 for declined (nothing
// asked for was left undone), a usage error when nobody could answer.
int unconfirmed_status(PruneAnswer answer);

}  // namespace vazctl

#endif  // VAZIVEDEREZIV_TOOLS_VAZCTL_ENGINE_OBJECTS_H_
