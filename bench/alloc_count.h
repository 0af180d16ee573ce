#ifndef VAZIVEDEREZIV_BENCH_ALLOC_COUNT_H_
#define VAZIVEDEREZIV_BENCH_ALLOC_COUNT_H_

// Counts every call of the global operator new in the program, the
// library's and jsoncpp's included (the program's replacement is the one
// every shared object binds to). Single-threaded use only.

namespace vazbench {

struct AllocationCount {
  unsigned long long calls = 0;
  unsigned long long bytes = 0;
};

// The counts since the program started.
AllocationCount allocations();

}  // namespace vazbench

#endif  // VAZIVEDEREZIV_BENCH_ALLOC_COUNT_H_
