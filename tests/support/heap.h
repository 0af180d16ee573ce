#ifndef VAZIVEDEREZIV_TESTS_SUPPORT_HEAP_H_
#define VAZIVEDEREZIV_TESTS_SUPPORT_HEAP_H_

#include <malloc.h>

namespace vaztest {

// The bytes of this process's heap in use (glibc's count; the address
// sanitizer keeps a heap of its own, which this does not see).
inline long heap_in_use() { return static_cast<long>(mallinfo2().uordblks); }

}  // namespace vaztest

#endif  // VAZIVEDEREZIV_TESTS_SUPPORT_HEAP_H_
