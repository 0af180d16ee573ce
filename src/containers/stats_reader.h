#ifndef VAZIVEDEREZIV_SRC_CONTAINERS_STATS_READER_H_
#define VAZIVEDEREZIV_SRC_CONTAINERS_STATS_READER_H_

#include <string>

#include "vazivedereziv/container_streams.h"

namespace vazivedereziv {
namespace detail {

// Reads the text of one stats sample straight from the fast parser's
// document (the JSON library's reader where the fast parser refuses it):
// stats as ContainerStats::from_json reads the reader's value of the text.
// False for text that is no JSON object.
bool read_stats_text(const std::string& text, ContainerStats& stats);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_CONTAINERS_STATS_READER_H_
