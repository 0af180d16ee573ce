#ifndef VAZIVEDEREZIV_TESTS_SUPPORT_SHARE_TABLE_H_
#define VAZIVEDEREZIV_TESTS_SUPPORT_SHARE_TABLE_H_

#include <string>
#include <vector>

#include <boost/optional.hpp>

namespace vaztest {

// A share table of the vozadazora substitute for one test: a table file in a
// fresh folder below /tmp, named by VOZADAZORA_SHARES while this lives. The
// previous setting is restored and the file and folder removed on
// destruction.
class ShareTable {
 public:
  ShareTable();
  ~ShareTable();
  ShareTable(const ShareTable&) = delete;
  ShareTable& operator=(const ShareTable&) = delete;

  // Appends the entry "name=path" and rewrites the file.
  void add(const std::string& name, const std::string& path);
  // Replaces the whole file with text, exactly.
  void write(const std::string& text);
  // Removes the file (lookups then find no table); add or write makes it again.
  void remove_file();

  // The share names looked up since this table was made, in order (every
  // process that inherits its environment counts).
  std::vector<std::string> lookups() const;

  // The table file's path.
  const std::string& path() const { return path_; }

 private:
  std::string folder_;
  std::string path_;
  std::string lookup_log_;
  std::string text_;
  boost::optional<std::string> previous_;
  boost::optional<std::string> previous_log_;
};

}  // namespace vaztest

#endif  // VAZIVEDEREZIV_TESTS_SUPPORT_SHARE_TABLE_H_
