#include <iostream>
#include <string>

#include "watch.h"

namespace vazctl {

int run_wait(const Arguments& arguments) {
  exit_130_on_interrupt();
  int status = kOk;
  for (const std::string& name : arguments.operands) {
    Outcome outcome;
    const boost::optional<int64_t> code = Container::wait(name, outcome.record);
    if (code) {
      std::cout << *code << std::endl;
    } else if (report_stream(name, outcome.record) == kUnreachable) {
      return kUnreachable;
    } else {
      status = kFailed;
    }
  }
  return status;
}

}  // namespace vazctl
