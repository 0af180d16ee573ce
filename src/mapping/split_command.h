#ifndef VAZIVEDEREZIV_SRC_MAPPING_SPLIT_COMMAND_H_
#define VAZIVEDEREZIV_SRC_MAPPING_SPLIT_COMMAND_H_

#include <string>
#include <vector>

#include <boost/optional.hpp>

namespace vazivedereziv {
namespace detail {

// split_command, which also tells where the match ended: stop is the
// offset of the first byte that no word or separator took (text.size()
// when the whole text split).
boost::optional<std::vector<std::string>> split_command_at(const std::string& text,
                                                           std::string::size_type& stop);

// Why text does not split, for a person who has to fix it: the 1-based
// byte where it stops, what stands there and how to write it instead.
// Empty when text splits.
std::string split_failure(const std::string& text);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_MAPPING_SPLIT_COMMAND_H_
