#ifndef VAZIVEDEREZIV_FUZZ_CHECK_H_
#define VAZIVEDEREZIV_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

// Stops the fuzz run with a crash report when a property of the library
// does not hold for the current input.
#define VAZFUZZ_CHECK(condition)                                                          \
  do {                                                                                    \
    if (!(condition)) {                                                                   \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                       \
    }                                                                                     \
  } while (false)

// The same, showing the error record of the operation when it fails.
#define VAZFUZZ_CHECK_RECORD(condition, record)                                           \
  do {                                                                                    \
    if (!(condition)) {                                                                   \
      std::fprintf(stderr, "error record: code %u, message \"%s\"\n",                     \
                   static_cast<unsigned>((record).code), (record).message.c_str());       \
      VAZFUZZ_CHECK(condition);                                                           \
    }                                                                                     \
  } while (false)

#endif  // VAZIVEDEREZIV_FUZZ_CHECK_H_
