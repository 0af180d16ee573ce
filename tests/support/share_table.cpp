/*
 * Points two environment variables at files in a fresh temporary folder and puts the old settings
 * back at the end. The table text is kept in memory and the file rewritten from it on each change,
 * while the lookup log is never written here. Objects that overlap must end in reverse order of
 * creation, or a stale setting is restored.
 */
#include "support/share_table.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace vaztest {

namespace {
const char kVariable[] = "VOZADAZORA_SHARES";
const char kLookupLog[] = "VOZADAZORA_LOOKUP_LOG";
}  // namespace

ShareTable::ShareTable() {
  std::vector<char> folder_template(std::begin("/tmp/vaz-shares-XXXXXX"), std::end("/tmp/vaz-shares-XXXXXX"));
  if (mkdtemp(folder_template.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder_ = folder_template.data();
  path_ = folder_ + "/shares";
  // Copied before setenv replaces it; an unset variable leaves previous_ empty, which is distinct
  // from one set to an empty string.
  if (const char* old = std::getenv(kVariable)) previous_ = std::string(old);
  setenv(kVariable, path_.c_str(), 1);
  lookup_log_ = folder_ + "/lookups";
  if (const char* old = std::getenv(kLookupLog)) previous_log_ = std::string(old);
  setenv(kLookupLog, lookup_log_.c_str(), 1);
  write("");
}

ShareTable::~ShareTable() {
  if (previous_) {
    setenv(kVariable, previous_->c_str(), 1);
  } else {
    unsetenv(kVariable);
  }
  if (previous_log_) {
    setenv(kLookupLog, previous_log_->c_str(), 1);
  } else {
    unsetenv(kLookupLog);
  }
  // Only what this object made, below /tmp.
  if (folder_.compare(0, 16, "/tmp/vaz-shares-") == 0) {
    ::unlink(path_.c_str());
    ::unlink(lookup_log_.c_str());
    ::rmdir(folder_.c_str());
  }
}

void ShareTable::add(const std::string& name, const std::string& path) {
  write(text_ + name + "=" + path + "\n");
}

void ShareTable::write(const std::string& text) {
  text_ = text;
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  out << text_;
  // Flushing here turns a failed write into an exception; the stream's destructor would drop the
  // error.
  if (!out.flush()) throw std::runtime_error("cannot write " + path_);
}

std::vector<std::string> ShareTable::lookups() const {
  std::vector<std::string> names;
  std::ifstream in(lookup_log_, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) names.push_back(line);
  return names;
}

void ShareTable::remove_file() {
  ::unlink(path_.c_str());
  // Forgets the old entries, so the next add starts a new table.
  text_.clear();
}

}  // namespace vaztest
