/*
 * Checks the operands' names before any waiting starts, then waits on the containers and prints
 * their codes, with Ctrl-C turning the result into kInterrupted.
 */
#include <iostream>
#include <string>

#include "watch.h"

namespace vazctl {

int run_wait(const Arguments& arguments) {
  for (const std::string& name : arguments.operands) {
    if (!check_container_name("wait", name)) return kUsage;
  }
  const StopHandle& stop = stop_on_interrupt();
  const int result = for_each_operand(arguments.operands, [&stop](const std::string& name) {
    Outcome outcome;
    const boost::optional<int64_t> code = Container::wait(name, outcome.record, stop);
    // Tested before the code, so that a wait ended by Ctrl-C is not reported as an error.
    if (interrupted()) return kInterrupted;
    if (!code) return report_stream(name, outcome.record);
    std::cout << *code << std::endl;
    return kOk;
  });
  return interrupted() ? kInterrupted : result;
}

}  // namespace vazctl
