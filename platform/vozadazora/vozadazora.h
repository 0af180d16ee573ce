#ifndef VAZIVEDEREZIV_PLATFORM_VOZADAZORA_VOZADAZORA_H_
#define VAZIVEDEREZIV_PLATFORM_VOZADAZORA_VOZADAZORA_H_

// The share service of the NAS: resolves the name of a shared folder to its
// directory on disk.
//
// This build's service reads a table file: the file named by the
// environment variable VOZADAZORA_SHARES, or ZEPO_SHARE_TABLE_DEFAULT when
// the variable is unset or empty. The file is read again on every lookup, so
// changes take effect at once. One entry per line:
//
//   NAME=PATH
//
// split at the first "=". Both sides are taken exactly as written (blanks
// included, case-sensitive); only a carriage return at the end of the line
// is dropped. A line whose first character other than space and tab is "#"
// is a comment. Blank lines, lines without "=", and lines with an empty name
// or an empty path are ignored. When a name appears more than once, the first
// entry wins. Example:
//
//   # shares of volume1
//   docker=/volume1/docker
//   photo=/volume1/photo
//
// For tests, when the environment variable VOZADAZORA_LOOKUP_LOG names a
// file, every lookup appends the name asked for and a line end to it.

#ifdef __cplusplus
extern "C" {
#endif

#define ZEPO_SHARE_TABLE_DEFAULT "/etc/vozadazora/shares"

// Results of ZEPOShareGet.
#define ZEPO_SHARE_OK 0
#define ZEPO_SHARE_BAD_ARGUMENT 1  // a null name or a null record address
#define ZEPO_SHARE_NO_TABLE 2      // the table file cannot be read
#define ZEPO_SHARE_NOT_FOUND 3     // no entry of that name
#define ZEPO_SHARE_NO_MEMORY 4     // the record could not be allocated

// One shared folder of the NAS.
typedef struct ZEPOSHARE {
  char* szName;  // the share's name
  char* szPath;  // its directory on disk, e.g. "/volume1/docker"
} ZEPOSHARE;

// Looks up the share named szName (NUL-terminated). On success returns
// ZEPO_SHARE_OK and stores in *ppShare a record that the caller releases
// with ZEPOShareFree. On failure returns one of the other codes above and
// leaves *ppShare untouched.
int ZEPOShareGet(const char* szName, ZEPOSHARE** ppShare);

// Releases a record of ZEPOShareGet; a null pointer is ignored. Returns 0.
int ZEPOShareFree(ZEPOSHARE* pShare);

#ifdef __cplusplus
}
#endif

#endif  // VAZIVEDEREZIV_PLATFORM_VOZADAZORA_VOZADAZORA_H_
