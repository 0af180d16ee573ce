#ifndef VAZIVEDEREZIV_SRC_CONTAINERS_INSPECTION_READER_H_
#define VAZIVEDEREZIV_SRC_CONTAINERS_INSPECTION_READER_H_

#include <string>

#include "vazivedereziv/container_inspection.h"

namespace vazivedereziv {
namespace detail {

// Reads the text of an inspection reply into record, straight from the
// fast parser's document (the JSON library's reader where the fast parser
// refuses it): record as ContainerInspection::from_json reads the reader's
// value. False for text that is no JSON object, or one that names no
// container (no "Id" or no "Name"). REQUIRES: record as constructed.
bool read_inspection_text(const std::string& text, ContainerInspection& record);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_CONTAINERS_INSPECTION_READER_H_
