#ifndef VAZIVEDEREZIV_BENCH_ALLOC_COUNT_H_
#define VAZIVEDEREZIV_BENCH_ALLOC_COUNT_H_

// Counts every heap allocation of the program: the C allocator's entry
// points (malloc, calloc, realloc, the aligned ones) are replaced in the
// program itself, which every shared object binds to, so that the
// library's, jsoncpp's (its string values are malloc'd), simdjson's and the
// C++ runtime's blocks (operator new ends in malloc) are all counted once.
// The blocks themselves still come from the C library's allocator.

namespace vazbench {

struct AllocationCount {
  unsigned long long calls = 0;  // blocks handed out (a realloc counts as one)
  unsigned long long bytes = 0;  // bytes asked for by those calls
  unsigned long long frees = 0;  // blocks given back
};

// The counts since the program started.
AllocationCount allocations();

}  // namespace vazbench

#endif  // VAZIVEDEREZIV_BENCH_ALLOC_COUNT_H_
