/*
 * Tests the C calls that look a share's name up in a text table of name=path lines and hand back a
 * record the caller must free. The tests write the table through ShareTable, then ask for a name,
 * mostly through lookup(), which also checks and frees the record. The environment variable
 * VOZADAZORA_SHARES says which file is the table. Both the variable and the file are expected to
 * be read on each call, so a change shows at the next lookup.
 */
#include "vozadazora.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/share_table.h"

namespace {

// Looks name up; the code, and the path on success ("" otherwise).
std::pair<int, std::string> lookup(const char* name) {
  // Starts as null so that the failure branch can see that no record was handed out.
  ZEPOSHARE* share = nullptr;
  const int code = ZEPOShareGet(name, &share);
  std::string path;
  if (code == ZEPO_SHARE_OK) {
    EXPECT_NE(nullptr, share);
    // EXPECT does not stop the function, so this return keeps the lines below from reading through
    // a null pointer.
    if (share == nullptr) return {code, path};
    EXPECT_STREQ(name, share->szName);
    // Copied into a string of its own before the record that holds it is freed.
    path = share->szPath;
    EXPECT_EQ(0, ZEPOShareFree(share));
  } else {
    EXPECT_EQ(nullptr, share);
  }
  return {code, path};
}

struct TableCase {
  std::string table;
  std::string name;
  int code;
  std::string path;
};

TEST(Vozadazora, TableParsing) {
  // The literals join into one text, so each row needs its own line feed. A hex escape runs on
  // over all hex digits that follow; here the "t" ends it.
  const std::string table =
      "# shares of volume1\n"
      "docker=/volume1/docker\n"
      "   # indented comment=/nowhere\n"
      "\t#tab=/nowhere\n"
      "\n"
      "   \n"
      "no equals sign\n"
      "=/volume1/nameless\n"
      "empty=\n"
      "crlf=/volume2/crlf\r\n"
      "Photo=/volume1/Photo\n"
      "photo=/volume3/photo\n"
      "docker=/volume9/second\n"
      "eq=/volume1/a=b\n"
      " blank = /volume1/blank \n"
      "utf=/volume1/\xc3\xa9t\xc3\xa9\n"
      "root=/\n"
      "last=/volume1/last";  // no final line feed
  // The row asking for "eq=/volume1/a" would succeed if lines were split at the last "=". A name
  // with an empty path is reported as not found, like a missing one.
  const std::vector<TableCase> cases = {
      {table, "docker", ZEPO_SHARE_OK, "/volume1/docker"},  // first entry wins
      {table, "Photo", ZEPO_SHARE_OK, "/volume1/Photo"},
      {table, "photo", ZEPO_SHARE_OK, "/volume3/photo"},    // case-sensitive
      {table, "PHOTO", ZEPO_SHARE_NOT_FOUND, ""},
      {table, "crlf", ZEPO_SHARE_OK, "/volume2/crlf"},
      {table, "eq", ZEPO_SHARE_OK, "/volume1/a=b"},       // split at the first "="
      {table, "eq=/volume1/a", ZEPO_SHARE_NOT_FOUND, ""},
      {table, " blank ", ZEPO_SHARE_OK, " /volume1/blank "},  // both sides exact
      {table, "blank", ZEPO_SHARE_NOT_FOUND, ""},
      {table, "utf", ZEPO_SHARE_OK, "/volume1/\xc3\xa9t\xc3\xa9"},
      {table, "root", ZEPO_SHARE_OK, "/"},
      {table, "last", ZEPO_SHARE_OK, "/volume1/last"},
      {table, "# shares of volume1", ZEPO_SHARE_NOT_FOUND, ""},
      {table, "   # indented comment", ZEPO_SHARE_NOT_FOUND, ""},
      {table, "\t#tab", ZEPO_SHARE_NOT_FOUND, ""},
      {table, "", ZEPO_SHARE_NOT_FOUND, ""},               // "=/volume1/nameless" ignored
      {table, "empty", ZEPO_SHARE_NOT_FOUND, ""},
      {table, "no equals sign", ZEPO_SHARE_NOT_FOUND, ""},
      {table, "missing", ZEPO_SHARE_NOT_FOUND, ""},
      {"", "docker", ZEPO_SHARE_NOT_FOUND, ""},
      {"a#b=/x\n", "a#b", ZEPO_SHARE_OK, "/x"},            // "#" inside a name is no comment
      {"cr=/x\r\r\n", "cr", ZEPO_SHARE_OK, "/x\r"},          // only one CR dropped
  };
  vaztest::ShareTable shares;
  for (const TableCase& c : cases) {
    SCOPED_TRACE("name: " + c.name);
    // Replaces the whole table, so no row sees the shares of the one before.
    shares.write(c.table);
    const std::pair<int, std::string> result = lookup(c.name.c_str());
    EXPECT_EQ(c.code, result.first);
    EXPECT_EQ(c.path, result.second);
  }
}

TEST(Vozadazora, ReadsTheTableAgainOnEveryCall) {
  vaztest::ShareTable shares;
  shares.add("docker", "/volume1/docker");
  EXPECT_EQ(std::make_pair(ZEPO_SHARE_OK, std::string("/volume1/docker")), lookup("docker"));
  shares.write("docker=/volume2/docker\n");
  EXPECT_EQ(std::make_pair(ZEPO_SHARE_OK, std::string("/volume2/docker")), lookup("docker"));
  shares.remove_file();
  // A missing file has a code of its own, apart from a name that is not in the table.
  EXPECT_EQ(ZEPO_SHARE_NO_TABLE, lookup("docker").first);
  shares.add("docker", "/volume3/docker");
  EXPECT_EQ(std::make_pair(ZEPO_SHARE_OK, std::string("/volume3/docker")), lookup("docker"));
}

TEST(Vozadazora, TableFileSetting) {
  vaztest::ShareTable shares;
  shares.add("docker", "/volume1/docker");
  // A table that is a folder cannot be read.
  setenv("VOZADAZORA_SHARES", "/tmp", 1);
  // On Linux a folder can be opened for reading and only the read fails. Taken for an empty table,
  // it would give ZEPO_SHARE_NOT_FOUND instead.
  EXPECT_EQ(ZEPO_SHARE_NO_TABLE, lookup("docker").first);
  setenv("VOZADAZORA_SHARES", shares.path().c_str(), 1);
  EXPECT_EQ(ZEPO_SHARE_OK, lookup("docker").first);
}

TEST(Vozadazora, FailuresLeaveTheRecordPointerAlone) {
  vaztest::ShareTable shares;
  shares.add("docker", "/volume1/docker");
  // A pointer that is not null shows whether a failing call wrote to it at all; lookup() starts
  // from null and could not tell a null written there from no write.
  ZEPOSHARE marker = {nullptr, nullptr};
  ZEPOSHARE* share = &marker;
  EXPECT_EQ(ZEPO_SHARE_BAD_ARGUMENT, ZEPOShareGet(nullptr, &share));
  EXPECT_EQ(&marker, share);
  EXPECT_EQ(ZEPO_SHARE_BAD_ARGUMENT, ZEPOShareGet("docker", nullptr));
  EXPECT_EQ(ZEPO_SHARE_NOT_FOUND, ZEPOShareGet("other", &share));
  EXPECT_EQ(&marker, share);
  shares.remove_file();
  EXPECT_EQ(ZEPO_SHARE_NO_TABLE, ZEPOShareGet("docker", &share));
  EXPECT_EQ(&marker, share);
  // Freeing null is accepted and reports success, as with the standard free.
  EXPECT_EQ(0, ZEPOShareFree(nullptr));
}

}  // namespace
