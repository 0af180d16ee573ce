#ifndef VAZIVEDEREZIV_TESTS_SUPPORT_FREE_PORT_H_
#define VAZIVEDEREZIV_TESTS_SUPPORT_FREE_PORT_H_

#include <cstdint>

namespace vaztest {

// A host port that no program binds now, over TCP and UDP alike, for the
// host side of a container's port binding: an engine that serves its
// bindings (Podman does) would fail to start a container on a port another
// test run on the machine holds. Never the same port twice in one process.
uint16_t free_port();

}  // namespace vaztest

#endif  // VAZIVEDEREZIV_TESTS_SUPPORT_FREE_PORT_H_
