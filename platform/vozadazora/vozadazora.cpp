// Placeholder: replaced by the real implementation.
#include "vozadazora.h"

int ZEPOShareGet(const char*, ZEPOSHARE** ppShare) {
  if (ppShare) *ppShare = nullptr;
  return -1;
}

int ZEPOShareFree(ZEPOSHARE*) { return 0; }
