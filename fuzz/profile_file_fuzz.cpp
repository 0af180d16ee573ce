// Any bytes as a profile file. Loading never throws, and agrees with
// from_json of the same text (which throws only the JSON library's
// exceptions). The directory scan takes the file in its stride. A profile
// that loads saves under its own name (or is refused), what it saved loads
// back as the same profile, and no other file is left in the directory.

#include <dirent.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <json/value.h>

#include "check.h"
#include "common/config.h"
#include "common/json_text.h"
#include "fake_peer.h"
#include "vazivedereziv/profile.h"

namespace {

const char kName[] = "fuzz";

std::string file_path() {
  return vazivedereziv::detail::profile_directory() + kName + ".config";
}

std::vector<std::string> entries() {
  std::vector<std::string> names;
  DIR* listing = ::opendir(vazivedereziv::detail::profile_directory().c_str());
  VAZFUZZ_CHECK(listing != nullptr);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  return names;
}

// Whether text is valid UTF-8 (no surrogates, no overlong forms): the JSON
// writer replaces anything else in a string, so only such strings can come
// back byte for byte.
bool is_utf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      if (lead == 0xe0) low = 0xa0;
      if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xbf)) return false;
    }
    i += length;
  }
  return true;
}

// Whether every string and member name in value is valid UTF-8.
bool all_utf8(const Json::Value& value) {
  if (value.isString()) return is_utf8(value.asString());
  if (value.isObject()) {
    for (const std::string& name : value.getMemberNames()) {
      if (!is_utf8(name) || !all_utf8(value[name])) return false;
    }
  } else if (value.isArray()) {
    for (const Json::Value& element : value) {
      if (!all_utf8(element)) return false;
    }
  }
  return true;
}

bool names_file(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vazfuzz::reset_profile_directory();
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::ofstream(file_path(), std::ios::binary) << text;

  boost::shared_ptr<Profile> direct;
  Json::Value value;
  if (vazivedereziv::detail::parse_json(text, value, false)) {
    try {
      direct = Profile::from_json(value);
    } catch (const Json::Exception&) {
    }
  }
  const boost::shared_ptr<Profile> loaded = Profile::load(kName, false);
  VAZFUZZ_CHECK(!loaded == !direct);
  if (loaded) VAZFUZZ_CHECK(loaded->to_json() == direct->to_json());

  Profile::list(true);
  Profile::list(false);
  Profile::id2name(kName);
  Profile::name2id(kName);

  Json::Value before;
  std::string saved_as;
  bool saved;
  {
    const boost::shared_ptr<Profile> held = Profile::load(kName, true);
    VAZFUZZ_CHECK(!held == !loaded);
    if (!held) return 0;
    before = held->to_json();
    saved_as = held->name;
    saved = held->save();
    // A profile saves under its own name: over the file it holds when that
    // is its name's, else as a new file. A name that names no file, and
    // text that would not read back as written (not UTF-8), are refused.
    VAZFUZZ_CHECK(saved == (names_file(saved_as) && saved_as.size() + 7 <= NAME_MAX && all_utf8(before)));
  }
  // The file it was loaded from keeps its text unless it is the file of the
  // profile's name; nothing else stays behind.
  const bool other_file = saved && saved_as != kName;
  std::vector<std::string> expected = {std::string(kName) + ".config"};
  if (other_file) expected.push_back(saved_as + ".config");
  std::vector<std::string> left = entries();
  std::sort(left.begin(), left.end());
  std::sort(expected.begin(), expected.end());
  VAZFUZZ_CHECK(left == expected);
  if (!saved || other_file) {
    std::ifstream in(file_path(), std::ios::binary);
    VAZFUZZ_CHECK(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == text);
  }
  if (!saved) return 0;
  const boost::shared_ptr<Profile> again = Profile::load(saved_as, false);
  VAZFUZZ_CHECK(again && again->to_json() == before);
  return 0;
}
