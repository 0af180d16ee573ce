// vazctl stack: multi-container apps from compose files.

#include <unistd.h>

#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>

#include <vazivedereziv/stack.h>

#include "stacks.h"
#include "watch.h"

// Declared outside the namespace so that it names the C library's variable; inside vazctl it would
// be another one.
extern char** environ;

namespace vazctl {

namespace {

// The names the compose runtimes look for when no file is given.
const char* const kDefaultFiles[] = {"compose.yaml", "compose.yml", "docker-compose.yaml", "docker-compose.yml"};

// Copies the process environment into a map for Stack::read. Each entry is split at its first '=',
// so "A=b=c" gives A the value "b=c"; an entry without '=' is skipped.
std::map<std::string, std::string> environment() {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const std::string::size_type equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  return variables;
}

// The file given by --file is taken as it stands, with no look at whether it exists. Otherwise the
// first of kDefaultFiles found in the working directory wins, so the order of that array is the
// order of preference.
std::string compose_file(const Arguments& arguments) {
  if (arguments.given("--file")) return arguments.value("--file");
  struct stat info;
  for (const char* name : kDefaultFiles) {
    if (::stat(name, &info) == 0) return name;
  }
  // With none of them there the first name is returned all the same, so the caller gets a path in
  // every case and the outcome is left to Stack::read.
  return kDefaultFiles[0];
}

// Reads the stack of the command's file; prints why not.
boost::shared_ptr<Stack> read_stack(const Arguments& arguments, const std::string& name) {
  Outcome outcome;
  const boost::shared_ptr<Stack> stack = Stack::read(compose_file(arguments), environment(), name, outcome.record);
  // The callers return kFailed on null without printing anything, so the reason has to go out
  // here.
  if (!stack) std::cerr << "vazctl: " << outcome.record.message << "\n";
  return stack;
}

// Turns a failed stack operation into an exit code. Code 0 (no reply) is left to report, which
// returns kUnreachable; any other code prints the message alone, without the status number report
// would put before it, and gives kFailed.
int stack_failed(const std::string& name, const DockerError& error) {
  // The record's text already names the service and says why.
  if (error.code == 0) return report(name, error);
  std::cerr << "vazctl: stack " << name << ": " << error.message << "\n";
  return kFailed;
}

}  // namespace

// The operand is optional here and in run_stack_up: without one, Stack::read gets an empty name.
int run_stack_config(const Arguments& arguments) {
  const boost::shared_ptr<Stack> stack =
      read_stack(arguments, arguments.operands.empty() ? std::string() : arguments.operands[0]);
  if (!stack) return kFailed;
  if (arguments.has("--json")) {
    print_json(stack->to_json());
  } else {
    std::cout << stack->to_yaml();
  }
  return kOk;
}

int run_stack_up(const Arguments& arguments) {
  const boost::shared_ptr<Stack> stack =
      read_stack(arguments, arguments.operands.empty() ? std::string() : arguments.operands[0]);
  if (!stack) return kFailed;
  StackUpOptions options;
  Outcome outcome;
  // The pull comes before up and a failure in it ends the command, so nothing is started when an
  // image could not be fetched.
  if (arguments.has("--pull")) {
    // The progress line redraws itself with "\r", which only makes sense on a terminal; in a pipe
    // or file it would pile up. The blanks behind the figure cover what a longer one left there.
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    const bool pulled = Stack::pull(*stack, [terminal](uint64_t bytes) {
      if (terminal) std::cout << "\rpulling the images: " << human_bytes(bytes) << "   " << std::flush;
    }, outcome.record);
    // Ends the progress line whether or not the pull worked, so that an error message starts on a
    // line of its own.
    if (terminal) std::cout << "\n";
    if (!pulled) return stack_failed(stack->name, outcome.record);
  }
  // The name for errors is the one the stack carries, since the operand may be missing.
  if (!Stack::up(*stack, options, outcome.record)) return stack_failed(stack->name, outcome.record);
  return kOk;
}

// Works by the stack's name alone, with no compose file read, as do ps, logs, stop, start and
// restart. They take operands[0] unchecked, so the caller must have made sure that it is there.
int run_stack_down(const Arguments& arguments) {
  const std::string& name = arguments.operands[0];
  Outcome outcome;
  if (!Stack::down(name, arguments.has("--volumes"), outcome.record)) return stack_failed(name, outcome.record);
  return kOk;
}

int run_stack_ls(const Arguments& arguments) {
  Outcome outcome;
  const std::vector<std::string> names = Stack::list(outcome.record);
  // No stacks at all is a valid answer, so the record and not the empty list tells a failure;
  // run_stack_ps does the same.
  if (outcome.failed()) return report("stack ls", outcome.record);
  if (arguments.has("--json")) {
    Json::Value list(Json::arrayValue);
    for (const std::string& name : names) list.append(name);
    print_json(list);
    return kOk;
  }
  std::vector<std::vector<std::string>> rows;
  for (const std::string& name : names) rows.push_back({name});
  print_table({"NAME"}, rows);
  return kOk;
}

int run_stack_ps(const Arguments& arguments) {
  const std::string& name = arguments.operands[0];
  Outcome outcome;
  const std::vector<StackContainer> containers = Stack::ps(name, outcome.record);
  if (outcome.failed()) return stack_failed(name, outcome.record);
  if (arguments.has("--json")) {
    Json::Value list(Json::arrayValue);
    for (const StackContainer& container : containers) list.append(container.to_json());
    print_json(list);
    return kOk;
  }
  std::vector<std::vector<std::string>> rows;
  for (const StackContainer& container : containers) {
    std::string state = container.state;
    // The exit code is shown only for a container that has ended, as in "exited (137)"; for other
    // states it would tell nothing.
    if (container.state == "exited") state += " (" + std::to_string(container.exit_code) + ")";
    rows.push_back({container.service, container.name, state, container.health.empty() ? "-" : container.health});
  }
  print_table({"SERVICE", "NAME", "STATE", "HEALTH"}, rows);
  return kOk;
}

int run_stack_logs(const Arguments& arguments) {
  const std::string& name = arguments.operands[0];
  LogOptions options;
  options.follow = arguments.has("--follow");
  options.timestamps = arguments.has("--timestamps");
  // The handle goes to Stack::logs so that an interrupt can end a followed log and control still
  // comes back here, where the unfinished lines are written out.
  const StopHandle& stop = stop_on_interrupt();
  // Each piece goes out whole behind its service's name, a line at a time.
  std::map<std::string, std::string> partial;
  Outcome outcome;
  const bool ended = Stack::logs(name, options,
                                 [&](const std::string& service, StdStream stream, const std::string& piece) {
                                   // The key is the service's name plus "1" or "2" for the stream,
                                   // so half a line of stdout never joins one of stderr. The digit
                                   // is the last character in each key, which keeps "web1" on
                                   // stderr ("web12") apart from "web" on either stream.
                                   std::string& rest = partial[service + (stream == StdStream::err ? "2" : "1")];
                                   rest += piece;
                                   std::string out;
                                   std::string::size_type line_end;
                                   // Takes out whole lines and leaves the rest for the next piece:
                                   // "ab\ncd" and then "ef\n" from web give "web | ab" and "web |
                                   // cdef".
                                   while ((line_end = rest.find('\n')) != std::string::npos) {
                                     out += service + " | " + rest.substr(0, line_end + 1);
                                     rest.erase(0, line_end + 1);
                                   }
                                   // A piece that completes no line counts as written; otherwise
                                   // the result of the write goes back to Stack::logs.
                                   return out.empty() || write_out(stream == StdStream::err ? 2 : 1, out.data(),
                                                                   out.size());
                                 },
                                 outcome.record, stop);
  // Text still without a line end is written once the stream is over, however it ended, with a
  // newline added. This has to stay before the returns below, or the last words of a service would
  // be lost.
  for (const auto& rest : partial) {
    if (rest.second.empty()) continue;
    const std::string service = rest.first.substr(0, rest.first.size() - 1);
    const std::string out = service + " | " + rest.second + "\n";
    write_out(rest.first.back() == '2' ? 2 : 1, out.data(), out.size());
  }
  // Asked before the result of the stream, so that an interrupt gives kInterrupted and not an
  // error message.
  if (interrupted()) return kInterrupted;
  if (!ended) return stack_failed(name, outcome.record);
  return kOk;
}

int run_stack_stop(const Arguments& arguments) {
  Outcome outcome;
  if (!Stack::stop(arguments.operands[0], outcome.record)) return stack_failed(arguments.operands[0], outcome.record);
  return kOk;
}

int run_stack_start(const Arguments& arguments) {
  Outcome outcome;
  if (!Stack::start(arguments.operands[0], outcome.record)) return stack_failed(arguments.operands[0], outcome.record);
  return kOk;
}

int run_stack_restart(const Arguments& arguments) {
  Outcome outcome;
  if (!Stack::restart(arguments.operands[0], outcome.record)) {
    return stack_failed(arguments.operands[0], outcome.record);
  }
  return kOk;
}

}  // namespace vazctl
