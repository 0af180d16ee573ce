#ifndef VAZIVEDEREZIV_BENCH_SAMPLE_PROFILE_H_
#define VAZIVEDEREZIV_BENCH_SAMPLE_PROFILE_H_

#include <string>

#include <json/value.h>

#include "vazivedereziv/profile.h"

namespace vazbench {

// A profile as a NAS package writes one: three ports, three shares, eight
// environment variables, a link, a web shortcut, limits.
Profile sample_profile(const std::string& name, const std::string& id);

// The same profile as the object of its file, built here member by member
// (not by the library), so that a store can be filled without going through
// the code being measured.
Json::Value sample_profile_file(const std::string& name, const std::string& id);

// A 64-digit hexadecimal id derived from n.
std::string sample_id(unsigned long n);

}  // namespace vazbench

#endif  // VAZIVEDEREZIV_BENCH_SAMPLE_PROFILE_H_
