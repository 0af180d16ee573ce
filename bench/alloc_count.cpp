/*
 * Defines the C allocation functions over the C library's own and tallies successful calls,
 * requested bytes and frees in three shared atomic counters. Allocating functions pass their
 * result through one helper, while free and a realloc to size zero add to the frees. Relaxed
 * atomics let threads count at once without a lock, and the counting itself allocates nothing.
 */
#include "alloc_count.h"

#include <errno.h>

#include <atomic>
#include <cstddef>

// The C library's own allocator, under the names it exports for programs
// that replace malloc and still want its blocks.
extern "C" {
void* __libc_malloc(std::size_t size) noexcept;
void* __libc_calloc(std::size_t count, std::size_t size) noexcept;
void* __libc_realloc(void* block, std::size_t size) noexcept;
void* __libc_memalign(std::size_t alignment, std::size_t size) noexcept;
void __libc_free(void* block) noexcept;
}

namespace {

// Zero before any constructor runs: the loader and the C++ runtime
// allocate before main.
std::atomic<unsigned long long> g_calls{0};
std::atomic<unsigned long long> g_bytes{0};
std::atomic<unsigned long long> g_frees{0};

// A null block means the request failed, so it adds neither a call nor its bytes.
void* counted(void* block, std::size_t size) {
  if (block != nullptr) {
    g_calls.fetch_add(1, std::memory_order_relaxed);
    g_bytes.fetch_add(size, std::memory_order_relaxed);
  }
  return block;
}

bool power_of_two(std::size_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

namespace vazbench {

// The three loads are separate, so a thread allocating meanwhile may show in one field and not yet
// in another.
AllocationCount allocations() {
  AllocationCount count;
  count.calls = g_calls.load(std::memory_order_relaxed);
  count.bytes = g_bytes.load(std::memory_order_relaxed);
  count.frees = g_frees.load(std::memory_order_relaxed);
  return count;
}

}  // namespace vazbench

extern "C" {

void* malloc(std::size_t size) noexcept { return counted(__libc_malloc(size), size); }

void* calloc(std::size_t count, std::size_t size) noexcept {
  // If the product wraps, __libc_calloc returns null and counted ignores the wrapped size.
  return counted(__libc_calloc(count, size), count * size);
}

void* realloc(void* block, std::size_t size) noexcept {
  // Size zero frees the block and returns null, which counted would not record, so it is tallied
  // here as a free.
  if (block != nullptr && size == 0) {
    g_frees.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, 0);
  }
  return counted(__libc_realloc(block, size), size);
}

void* reallocarray(void* block, std::size_t count, std::size_t size) noexcept {
  std::size_t total;
  if (__builtin_mul_overflow(count, size, &total)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(block, total);
}

void free(void* block) noexcept {
  if (block == nullptr) return;
  g_frees.fetch_add(1, std::memory_order_relaxed);
  __libc_free(block);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
  return counted(__libc_memalign(alignment, size), size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  return counted(__libc_memalign(alignment, size), size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
  // With 8-byte pointers, 4 fails as no multiple of 8 and 24 as no power of two. Errors are
  // returned and *out stays untouched.
  if (!power_of_two(alignment) || alignment % sizeof(void*) != 0) return EINVAL;
  void* block = counted(__libc_memalign(alignment, size), size);
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}

void* valloc(std::size_t size) noexcept { return counted(__libc_memalign(4096, size), size); }

}  // extern "C"
