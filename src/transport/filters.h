#ifndef VAZIVEDEREZIV_SRC_TRANSPORT_FILTERS_H_
#define VAZIVEDEREZIV_SRC_TRANSPORT_FILTERS_H_

#include "vazivedereziv/filters.h"
#include "vazivedereziv/http_request.h"

namespace vazivedereziv {
namespace detail {

// Sets the query parameter "filters" to the engine's form of filters, a
// JSON object of arrays ({"label":["app=web"]}); sets nothing for none.
void put_filters(HTTPRequest& request, const EngineFilters& filters);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_TRANSPORT_FILTERS_H_
