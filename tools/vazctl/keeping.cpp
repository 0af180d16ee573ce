// vazctl update, upgrade, pause and unpause: keeping containers running and
// current.

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <vazivedereziv/vazivedereziv.h>

#include "keeping.h"
#include "progress_bar.h"
#include "vazctl.h"

namespace vazctl {

namespace {

// Whether every operand can name a container; reports the first that cannot.
bool all_names(const std::string& word, const Arguments& arguments) {
  for (const std::string& name : arguments.operands) {
    if (!check_container_name(word, name)) return false;
  }
  return true;
}

// Reads a whole decimal number of shares; false when text is none.
bool parse_shares(const std::string& text, int64_t& shares) {
  // With 18 digits at most, 999999999999999999 stays below the int64_t limit of
  // 9223372036854775807, so strtoll cannot overflow.
  if (text.empty() || text.size() > 18) return false;
  // strtoll would also take leading blanks and a sign, and would stop quietly at a letter: "12x"
  // would be 12.
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  shares = std::strtoll(text.c_str(), nullptr, 10);
  return true;
}

// The changes the options ask for; kOk, or the usage error reported.
int read_changes(const Arguments& arguments, Container::Update& changes) {
  // Each option is judged here before the engine is asked for a change. An early return may leave
  // changes half filled, which does not matter as run_update then drops it.
  if (arguments.given("--memory")) {
    const std::string text = arguments.value("--memory");
    int64_t bytes = 0;
    if (!parse_size(text, bytes)) return usage_error("update", "--memory " + text + " is no size (512m, 2g, bytes)");
    if (bytes <= 0) return usage_error("update", "--memory " + text + " is not above 0");
    changes.memory_limit = bytes;
  }
  if (arguments.given("--cpu-shares")) {
    const std::string text = arguments.value("--cpu-shares");
    int64_t shares = 0;
    if (!parse_shares(text, shares)) return usage_error("update", "--cpu-shares " + text + " is no whole number");
    // 0 is refused here whatever cpu_shares_problem says of it. The range check has to come before
    // the narrowing to 32 bits below.
    if (shares == 0 || !Profile::cpu_shares_problem(shares).empty()) {
      return usage_error("update", "--cpu-shares " + text + " is outside " + std::to_string(Profile::kMinCpuShares) +
                                       " to " + std::to_string(Profile::kMaxCpuShares));
    }
    changes.cpu_shares = static_cast<int32_t>(shares);
  }
  if (arguments.given("--restart")) {
    const std::string policy = arguments.value("--restart");
    const std::string problem = Profile::restart_policy_problem(policy);
    if (!problem.empty()) return usage_error("update", "--restart " + problem);
    changes.restart_policy = policy;
  }
  // The fields stay unset unless an option filled them, so this catches an update that names
  // containers but changes nothing.
  if (!changes.memory_limit && !changes.cpu_shares && !changes.restart_policy) {
    return usage_error("update", "give at least one of --memory, --cpu-shares and --restart");
  }
  return kOk;
}

// Runs a lifecycle command on every name, as start and stop do: "done NAME"
// for each.
int run_each(const std::string& word, const Arguments& arguments,
             void (*command)(const std::string&, boost::optional<DockerError&>), const std::string& done) {
  // All names are checked before the first command is sent, so one bad name among several leaves
  // every container alone.
  if (!all_names(word, arguments)) return kUsage;
  return for_each_operand(arguments.operands, [&](const std::string& name) {
    Outcome outcome;
    command(name, outcome.record);
    if (outcome.failed()) return report(name, outcome.record);
    std::cout << done << " " << name << std::endl;
    return kOk;
  });
}

int check_each(const Arguments& arguments, const boost::optional<Image::Credentials>& credentials) {
  return for_each_operand(arguments.operands, [&](const std::string& name) {
    Outcome checking;
    const boost::optional<Image::Freshness> freshness = Container::check_upgrade(name, credentials, checking.record);
    // An empty result comes with an error to report or without one; both must end in a failure,
    // since freshness is read next.
    if (!freshness) return checking.failed() ? report(name, checking.record) : fail(name, "no answer");
    std::cout << name << " " << Image::freshness_string(*freshness) << std::endl;
    return kOk;
  });
}

int upgrade_each(const Arguments& arguments, const boost::optional<Image::Credentials>& credentials) {
  return for_each_operand(arguments.operands, [&](const std::string& name) {
    Container::UpgradeOptions options;
    // Each container gets its own copy of the login, wiped after its upgrade; the caller's copy
    // must last for the next name.
    options.credentials = credentials;
    ProgressBar display(name, isatty(STDOUT_FILENO) == 1, true);
    // The callback holds display by reference, so display is declared before the upgrade and
    // outlives it.
    options.progress = [&display](uint64_t bytes) {
      display.update(bytes);
      return true;
    };
    Outcome upgrading;
    const boost::optional<Container::Upgrade> upgrade = Container::upgrade(name, options, upgrading.record);
    if (options.credentials) wipe_password(*options.credentials);
    // Ends the bar before an error or the result line is written, so that the two do not run
    // together.
    display.finish();
    if (!upgrade) return upgrading.failed() ? report(name, upgrading.record) : fail(name, "no answer");
    // A result comes back in both cases; equal ids tell that the container already had the image.
    if (upgrade->new_image_id == upgrade->old_image_id) {
      std::cout << name << " up-to-date" << std::endl;
    } else {
      std::cout << name << " upgraded " << upgrade->image << " " << short_id(upgrade->old_image_id) << " -> "
                << short_id(upgrade->new_image_id) << std::endl;
    }
    return kOk;
  });
}

}  // namespace

int run_update(const Arguments& arguments) {
  Container::Update changes;
  // Values first, then names, then the engine: a wrong option or name is refused before any
  // container is changed.
  const int read = read_changes(arguments, changes);
  if (read != kOk) return read;
  if (!all_names("update", arguments)) return kUsage;
  return for_each_operand(arguments.operands, [&](const std::string& name) {
    Outcome updating;
    Container::update(name, changes, updating.record);
    return updating.failed() ? report(name, updating.record) : kOk;
  });
}

int run_upgrade(const Arguments& arguments) {
  if (!all_names("upgrade", arguments)) return kUsage;
  Image::Credentials login;
  bool logged_in = false;
  int read = kOk;
  // False means the command ends here, with the status to return in read; logged_in tells whether
  // a login was given at all.
  if (!read_login(arguments, "upgrade", login, logged_in, read)) return read;
  boost::optional<Image::Credentials> credentials;
  if (logged_in) credentials = login;
  // credentials has the password by now, so the first copy goes at once and the other after the
  // last container.
  wipe_password(login);
  const int status = arguments.has("--check") ? check_each(arguments, credentials) : upgrade_each(arguments, credentials);
  if (credentials) wipe_password(*credentials);
  return status;
}

int run_pause(const Arguments& arguments) { return run_each("pause", arguments, Container::pause, "paused"); }

int run_unpause(const Arguments& arguments) {
  return run_each("unpause", arguments, Container::unpause, "unpaused");
}

}  // namespace vazctl
