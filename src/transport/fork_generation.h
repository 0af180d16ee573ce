#ifndef VAZIVEDEREZIV_SRC_TRANSPORT_FORK_GENERATION_H_
#define VAZIVEDEREZIV_SRC_TRANSPORT_FORK_GENERATION_H_

#include <cstdint>

// Tells a forked child from the process that opened a socket without a
// system call per exchange: a counter that a pthread_atfork child handler
// raises in every child that fork() makes. A socket opened at one value
// and used at another is a copy of the parent's.

namespace vazivedereziv {
namespace detail {

// The count of forks between the process's first call and this one; it
// changes only in a child, at its fork. The first call registers the
// handler, so a socket's value is always read after it counts.
uint32_t fork_generation();

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_TRANSPORT_FORK_GENERATION_H_
