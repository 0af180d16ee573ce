/*
 * Asks the library about the engine as a whole, or has it remove unused objects, and prints what
 * comes back. Each command gets an optional: an empty one goes to report with the error record, a
 * filled one is printed as JSON under --json or else as text. The prunes keep a fixed order:
 * filters are read first, so a bad one ends the command before the question is put, then
 * confirm_prune must answer go, and only then is anything removed. The small print helpers are
 * shared by the single prunes and the system prune, so a change in one shows in both.
 */
#include "system_commands.h"

#include <iostream>
#include <string>
#include <vector>

#include <vazivedereziv/system.h>

#include "engine_objects.h"

namespace vazctl {

namespace {

std::string count_text(uint64_t count) { return std::to_string(count); }

// "1.2 MB (50%)": the reclaimable bytes and their share of the size.
std::string reclaimable_text(const System::DiskUse::Category& category) {
  std::string text = human_bytes(category.reclaimable);
  // A category of size 0 gets no share, which would be a division by zero. The division drops the
  // fraction: 2 of 3 bytes is 200 / 3, shown as 66%.
  if (category.size > 0) {
    text += " (" + std::to_string(category.reclaimable * 100 / category.size) + "%)";
  }
  return text;
}

// Prints one category's items for the verbose disk use; column heads the name column. Unlike
// print_list it writes its title and headers for an empty category too.
void print_items(const std::string& title, const std::string& column, const System::DiskUse::Category& category) {
  std::cout << "\n" << title << ":\n";
  std::vector<std::vector<std::string>> rows;
  for (const System::DiskUse::Item& item : category.items) {
    rows.push_back({item.name, short_id(item.id), human_bytes(item.size), item.active ? "yes" : "no"});
  }
  print_table({column, "ID", "SIZE", "ACTIVE"}, rows);
}

// Reads --filter into filters; a usage error's status otherwise (else kOk).
int read_filters(const Arguments& arguments, EngineFilters& filters) {
  std::string problem;
  if (!parse_filters(arguments.all("--filter"), filters, problem)) return usage_error("--filter", problem);
  return kOk;
}

// Prints nothing at all for an empty list, so a prune shows headings only for the kinds it
// removed. The blank line at the end sets each list apart from the next and from the total.
void print_list(const std::string& title, const std::vector<std::string>& entries) {
  if (entries.empty()) return;
  std::cout << title << ":\n";
  for (const std::string& entry : entries) std::cout << entry << "\n";
  std::cout << "\n";
}

void print_container_prune(const Container::PruneReport& report) {
  print_list("Deleted Containers", report.deleted);
  print_list("Removed Profiles", report.profiles_removed);
}

// Puts both lists under one heading, the untagged references first, with a prefix on each entry to
// tell a reference taken away from an image deleted.
void print_image_prune(const Image::PruneReport& report) {
  std::vector<std::string> entries;
  for (const std::string& reference : report.untagged) entries.push_back("untagged: " + reference);
  for (const std::string& id : report.deleted) entries.push_back("deleted: " + id);
  print_list("Deleted Images", entries);
}

}  // namespace

int run_version(const Arguments& arguments) {
  Outcome outcome;
  const boost::optional<System::Version> version = System::version(outcome.record);
  if (!version) return report("version", outcome.record);
  if (arguments.has("--json")) {
    print_json(version->to_json());
    return kOk;
  }
  // The "spoken" version comes from the connection, the other figures from the engine's reply.
  std::cout << "Engine version:     " << version->version << "\n"
            << "API version:        " << version->api_version << " (minimum " << version->min_api_version
            << ", spoken " << Connection::Get().api_version() << ")\n"
            << "OS/Arch:            " << version->os << "/" << version->arch << "\n"
            << "Kernel version:     " << version->kernel_version << std::endl;
  return kOk;
}

int run_info(const Arguments& arguments) {
  Outcome outcome;
  const boost::optional<System::Info> info = System::info(outcome.record);
  if (!info) return report("info", outcome.record);
  if (arguments.has("--json")) {
    print_json(info->to_json());
    return kOk;
  }
  std::cout << "Containers:         " << info->containers << "\n"
            << " Running:           " << info->containers_running << "\n"
            << " Paused:            " << info->containers_paused << "\n"
            << " Stopped:           " << info->containers_stopped << "\n"
            << "Images:             " << info->images << "\n"
            << "Server Version:     " << info->server_version << "\n"
            << "Storage Driver:     " << info->storage_driver << "\n"
            << "Logging Driver:     " << info->logging_driver << "\n"
            << "Cgroup Driver:      " << info->cgroup_driver << "\n"
            << "Cgroup Version:     " << info->cgroup_version << "\n"
            << "CPUs:               " << info->cpus << "\n"
            << "Total Memory:       " << human_bytes(info->memory_total) << "\n"
            << "Name:               " << info->name << std::endl;
  // The warnings go to stderr, so stdout holds the figures alone, and after the std::endl above,
  // so they follow the figures on a terminal. Under --json the function has returned by now and
  // does not print them here.
  for (const std::string& warning : info->warnings) std::cerr << "WARNING: " << warning << "\n";
  return kOk;
}

int run_system_df(const Arguments& arguments) {
  Outcome outcome;
  const boost::optional<System::DiskUse> use = System::disk_use(outcome.record);
  if (!use) return report("system df", outcome.record);
  const bool verbose = arguments.has("--verbose");
  if (arguments.has("--json")) {
    // Under --json the verbose flag is handed to to_json; in text it adds the item tables after
    // the summary.
    print_json(use->to_json(verbose));
    return kOk;
  }
  // The pointers reach into use, which lives until the function returns, so the categories and
  // their item lists are not copied. The order here is the order of the rows.
  const std::vector<std::pair<std::string, const System::DiskUse::Category*>> kinds = {
      {"Images", &use->images},
      {"Containers", &use->containers},
      {"Local Volumes", &use->volumes},
      {"Build Cache", &use->build_cache}};
  std::vector<std::vector<std::string>> rows;
  for (const auto& kind : kinds) {
    rows.push_back({kind.first, count_text(kind.second->count), count_text(kind.second->active),
                    human_bytes(kind.second->size), reclaimable_text(*kind.second)});
  }
  print_table({"TYPE", "TOTAL", "ACTIVE", "SIZE", "RECLAIMABLE"}, rows);
  if (verbose) {
    print_items("Images", "IMAGE", use->images);
    print_items("Containers", "CONTAINER", use->containers);
    print_items("Local Volumes", "VOLUME", use->volumes);
    print_items("Build Cache", "CACHE", use->build_cache);
  }
  return kOk;
}

int run_container_prune(const Arguments& arguments) {
  EngineFilters filters;
  // Works because kOk is 0: the branch is taken only for a usage error, whose status (64) is then
  // the exit code.
  if (const int status = read_filters(arguments, filters)) return status;
  // The question is put under --json too; only --force is passed on to answer it beforehand.
  const PruneAnswer answer = confirm_prune(
      arguments.has("--force"), "This will remove all stopped containers, and the profiles of the ones removed.");
  // Any answer but go ends the command here with the status that belongs to it, before the engine
  // is asked to remove anything.
  if (answer != PruneAnswer::go) return unconfirmed_status(answer);
  Outcome outcome;
  const boost::optional<Container::PruneReport> pruned = Container::prune(filters, outcome.record);
  if (!pruned) return report("container prune", outcome.record);
  if (arguments.has("--json")) {
    print_json(pruned->to_json());
    return kOk;
  }
  print_container_prune(*pruned);
  // Printed even when nothing was removed and no list was shown, so the text form always ends with
  // a total.
  std::cout << "Total reclaimed space: " << human_bytes(pruned->space_reclaimed) << std::endl;
  return kOk;
}

int run_image_prune(const Arguments& arguments) {
  EngineFilters filters;
  if (const int status = read_filters(arguments, filters)) return status;
  const bool all = arguments.has("--all");
  // The warning and the call to Image::prune hang on the same flag; they must stay in step, or the
  // user would confirm something other than what is done.
  const PruneAnswer answer =
      confirm_prune(arguments.has("--force"), all ? "This will remove all images without at least one container "
                                                    "associated to them."
                                                  : "This will remove all dangling images.");
  if (answer != PruneAnswer::go) return unconfirmed_status(answer);
  Outcome outcome;
  const boost::optional<Image::PruneReport> pruned = Image::prune(all, filters, outcome.record);
  if (!pruned) return report("image prune", outcome.record);
  if (arguments.has("--json")) {
    print_json(pruned->to_json());
    return kOk;
  }
  print_image_prune(*pruned);
  std::cout << "Total reclaimed space: " << human_bytes(pruned->space_reclaimed) << std::endl;
  return kOk;
}

int run_system_prune(const Arguments& arguments) {
  System::PruneOptions options;
  // The filters are read straight into the options, so they apply to the system prune as a whole
  // and are not tied to one kind of object.
  if (const int status = read_filters(arguments, options.filters)) return status;
  options.all_images = arguments.has("--all");
  options.volumes_too = arguments.has("--volumes");
  // The text is built from the same options that System::prune gets, so each option that widens
  // the prune needs its line here. Volumes are named only with --volumes, and the image line is
  // one of two, depending on --all.
  std::string warning =
      "This will remove:\n"
      "  - all stopped containers (and the profiles of the ones removed)\n"
      "  - all networks not used by at least one container\n";
  if (options.volumes_too) warning += "  - all volumes not used by at least one container\n";
  // The last line carries no line end, like the warnings of the single prunes, since confirm_prune
  // goes on from there.
  warning += options.all_images ? "  - all images without at least one container associated to them"
                                : "  - all dangling images";
  const PruneAnswer answer = confirm_prune(arguments.has("--force"), warning);
  if (answer != PruneAnswer::go) return unconfirmed_status(answer);
  Outcome outcome;
  const boost::optional<System::PruneReport> pruned = System::prune(options, outcome.record);
  if (!pruned) return report("system prune", outcome.record);
  if (arguments.has("--json")) {
    print_json(pruned->to_json());
    return kOk;
  }
  // Each kind has its own list, and the empty ones vanish in print_list: a run that deleted only
  // networks shows that one heading and the total.
  print_container_prune(pruned->containers);
  print_list("Deleted Networks", pruned->networks.deleted);
  print_list("Deleted Volumes", pruned->volumes.deleted);
  print_image_prune(pruned->images);
  std::cout << "Total reclaimed space: " << human_bytes(pruned->space_reclaimed()) << std::endl;
  return kOk;
}

}  // namespace vazctl
