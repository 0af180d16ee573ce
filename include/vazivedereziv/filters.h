#ifndef VAZIVEDEREZIV_FILTERS_H_
#define VAZIVEDEREZIV_FILTERS_H_

#include <map>
#include <string>
#include <vector>

// The engine's filters of a list or prune: each key with the values it
// takes ({"label": {"app=web"}, "driver": {"bridge"}}). A key given several
// values matches any of them; several keys must all match. Empty: no filter.
typedef std::map<std::string, std::vector<std::string>> EngineFilters;

#endif  // VAZIVEDEREZIV_FILTERS_H_
