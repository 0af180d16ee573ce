#include "containers/inspection_reader.h"
#include "transport/exchange.h"
#include "vazivedereziv/container.h"

namespace detail = vazivedereziv::detail;

boost::optional<ContainerInspection> Container::inspect_record(const std::string& name,
                                                               boost::optional<DockerError&> error) {
  // One record, returned from every path, so that it is built where the
  // caller receives it rather than moved there.
  boost::optional<ContainerInspection> record;
  if (!check_name(name, error)) return record;
  HTTPRequest request;
  request.method = HTTPRequest::GET;
  const std::string segment = detail::path_segment(name);
  request.path.reserve(sizeof "/containers/" - 1 + segment.size() + sizeof "/json" - 1);
  request.path.append("/containers/").append(segment).append("/json");
  record.emplace();
  const detail::BodyRead read = [&record](const std::string& text) {
    return detail::read_inspection_text(text, *record);
  };
  if (!detail::call_read(request, {200, 201}, error, read)) record = boost::none;
  return record;
}
