#ifndef VOZADAZORA_H_
#define VOZADAZORA_H_

#ifdef __cplusplus
extern "C" {
#endif

// One shared folder of the NAS.
typedef struct ZEPOSHARE {
  char* szName;  // the share's name
  char* szPath;  // its directory on disk, e.g. "/volume1/docker"
} ZEPOSHARE;

// Looks up the share named szName. 0 on success, with *ppShare set to a
// record that the caller releases with ZEPOShareFree; non-zero otherwise.
int ZEPOShareGet(const char* szName, ZEPOSHARE** ppShare);

// Releases a record of ZEPOShareGet. Returns 0.
int ZEPOShareFree(ZEPOSHARE* pShare);

#ifdef __cplusplus
}
#endif

#endif  // VOZADAZORA_H_
