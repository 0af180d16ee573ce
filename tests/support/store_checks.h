#ifndef VAZIVEDEREZIV_TESTS_SUPPORT_STORE_CHECKS_H_
#define VAZIVEDEREZIV_TESTS_SUPPORT_STORE_CHECKS_H_

#include <string>

namespace vaztest {

// Checks that Container::start of name fails with 599 "profile load error"
// and sends nothing to a fake engine on the test process's socket, as a command
// must when the store cannot read the container's profile.
void expect_start_refused(const std::string& name);

}  // namespace vaztest

#endif  // VAZIVEDEREZIV_TESTS_SUPPORT_STORE_CHECKS_H_
