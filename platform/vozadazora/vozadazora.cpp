#include "vozadazora.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>

namespace {

// Where the table lies: the setting, or the fixed default.
const char* table_path() {
  const char* path = std::getenv("VOZADAZORA_SHARES");
  return (path != nullptr && *path != '\0') ? path : ZEPO_SHARE_TABLE_DEFAULT;
}

// Whether line is a comment: "#" as its first character other than blanks.
bool is_comment(const std::string& line) {
  const std::string::size_type first = line.find_first_not_of(" \t");
  return first != std::string::npos && line[first] == '#';
}

// Finds name in the table; the result code, with its path in path on success.
int find_share(const std::string& name, std::string& path) {
  std::ifstream table(table_path(), std::ios::binary);
  if (!table) return ZEPO_SHARE_NO_TABLE;
  std::string line;
  while (std::getline(table, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (is_comment(line)) continue;
    const std::string::size_type equals = line.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == line.size()) continue;
    // A NUL could not travel through the record's C strings.
    if (line.find('\0') != std::string::npos) continue;
    if (line.compare(0, equals, name) == 0) {
      path = line.substr(equals + 1);
      return ZEPO_SHARE_OK;
    }
  }
  if (table.bad()) return ZEPO_SHARE_NO_TABLE;
  return ZEPO_SHARE_NOT_FOUND;
}

// Appends the looked-up name and a line end to the file named by
// VOZADAZORA_LOOKUP_LOG, when it is set: how tests count the lookups.
void note_lookup(const char* name) {
  const char* log = std::getenv("VOZADAZORA_LOOKUP_LOG");
  if (log == nullptr || *log == '\0') return;
  const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  const std::string line = std::string(name) + "\n";
  // One write: lines of processes looking up at once stay whole.
  if (write(fd, line.data(), line.size()) < 0) {
  }
  close(fd);
}

}  // namespace

int ZEPOShareGet(const char* szName, ZEPOSHARE** ppShare) {
  if (szName == nullptr || ppShare == nullptr) return ZEPO_SHARE_BAD_ARGUMENT;
  try {
    note_lookup(szName);
    std::string path;
    const int found = find_share(szName, path);
    if (found != ZEPO_SHARE_OK) return found;
    // One block holds the record and both texts, so one free() releases it.
    const std::size_t name_size = std::strlen(szName) + 1;
    const std::size_t path_size = path.size() + 1;
    void* block = std::malloc(sizeof(ZEPOSHARE) + name_size + path_size);
    if (block == nullptr) return ZEPO_SHARE_NO_MEMORY;
    ZEPOSHARE* share = static_cast<ZEPOSHARE*>(block);
    share->szName = static_cast<char*>(block) + sizeof(ZEPOSHARE);
    share->szPath = share->szName + name_size;
    std::memcpy(share->szName, szName, name_size);
    std::memcpy(share->szPath, path.c_str(), path_size);
    *ppShare = share;
    return ZEPO_SHARE_OK;
  } catch (const std::bad_alloc&) {
    return ZEPO_SHARE_NO_MEMORY;
  }
}

int ZEPOShareFree(ZEPOSHARE* pShare) {
  std::free(pShare);
  return 0;
}
