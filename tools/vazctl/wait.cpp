#include <iostream>
#include <string>

#include "watch.h"

namespace vazctl {

int run_wait(const Arguments& arguments) {
  for (const std::string& name : arguments.operands) {
    if (!check_container_name("wait", name)) return kUsage;
  }
  exit_130_on_interrupt();
  return for_each_operand(arguments.operands, [](const std::string& name) {
    Outcome outcome;
    const boost::optional<int64_t> code = Container::wait(name, outcome.record);
    if (!code) return report_stream(name, outcome.record);
    std::cout << *code << std::endl;
    return kOk;
  });
}

}  // namespace vazctl
