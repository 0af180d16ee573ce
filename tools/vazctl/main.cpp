// vazctl: looks at and drives the containers and images of the device
// through the vazivedereziv library.

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "acting.h"
#include "engine_objects.h"
#include "global_options.h"
#include "keeping.h"
#include "stacks.h"
#include "system_commands.h"
#include "vazctl.h"
#include "watch.h"

namespace vazctl {

namespace {

// One row of the command table, which the lookup, the help and the overview all read. The strings
// are literals, so a row owns nothing and can be pointed to freely. run() finds the row by its
// word, answers --help from details, checks the operands against the two limits and then calls the
// function; a wrong limit here therefore lets a function see operands it does not expect.
struct Command {
  // Compared by its text in print_commands, so the spelling must be the same in all rows of a
  // group. Those rows must also stand next to each other, or the heading is printed twice.
  const char* group;     // heading in the overview
  // find_command compares this with the first word, or with the first two joined by one blank, so
  // a name of three words typed separately would not be matched.
  const char* word;      // "ps"; "profile ls" for the profile commands
  // Called by run() once the help check and the operand count have passed; what it returns becomes
  // the exit status of the program.
  int (*run)(const Arguments&);
  // Printed after the word in the overview and in the usage line. The code here does not parse it,
  // so it has to be kept in step with flags, valued and the operand limits by hand.
  const char* synopsis;  // what follows the word
  // Checked by read_arguments before the function is called. A command that reads operands[0]
  // without looking, as run_history and run_logs do, relies on at least 1 here.
  int min_operands;
  // Equal to min_operands for a fixed number: rename has 2 and 2, ps 0 and 0.
  int max_operands;      // -1: no limit
  // The accepted options, blank-separated; the spellings of one option are
  // joined by "|" and the last is its name ("-f|--force"), see OptionTable.
  const char* flags;     // options without a value
  // asks_for_help needs this list too: in a row with options_first it skips the word after such an
  // option, which would otherwise pass for the first operand.
  const char* valued;    // options that take a value
  // Set on the same line as word and synopsis by print_commands, so it must have no line break.
  const char* summary;   // one line for the overview
  // Written as it is after the usage line, so each text ends with its own line break; print_help
  // adds none.
  const char* details;   // the rest of the command's --help
  // Options only before the first operand: what follows is a command line
  // of its own ("exec NAME ls -l").
  bool options_first = false;
};

// The commands in the order the overview shows them. Each row follows the field order of Command,
// and only exec gives the last field; the others take its default of false. find_command returns
// pointers into this array, which stay good for the whole run because the array is static. A new
// command needs its row here, beside the rows of its group, and its function declared in one of
// the included headers. An empty flags or valued means that the command has no options of that
// kind.
const Command kCommands[] = {
    {"Containers", "ps", run_ps, "[--json]", 0, 0, "--json", "", "list the containers",
     "Lists every container of the engine, stopped ones included: its name, short\n"
     "id, image, state (exited, paused, restarting or running, with the health\n"
     "status after it for a container with a health check: \"running (healthy)\")\n"
     "and whether a profile describes it. A container the engine cannot describe just now keeps\n"
     "its row (state unknown), its error is reported and the exit status is 1.\n\n"
     "  --json   an array of objects (name, id, image, state, health when there\n"
     "           is one, profile, created;\n"
     "           id and error for a container that could not be described)\n"},
    {"Containers", "create", run_create, "[--host-paths] PROFILE.json", 1, 1, "--host-paths", "",
     "create a container from a profile file",
     "Reads a profile in the profile-file format, creates the container it\n"
     "describes (the image must be present; see pull) and stores the profile\n"
     "with the new container's id. Volumes name a share of the device\n"
     "(\"/SHARE/path\"); a share that cannot be found is refused. Nothing is\n"
     "stored when the file is not a valid profile or the engine refuses.\n\n"
     "\"volume_bindings\" also take named volumes of the engine,\n"
     "{\"volume\": \"NAME\", \"container\": \"/data\", \"type\": \"rw\"}, and host paths\n"
     "outside the shares as adoption keeps them, {\"host\": \"/abs/path\",\n"
     "\"container\": ..., \"type\": ...}; those are refused unless --host-paths\n"
     "is given. \"networks\" lists the networks to attach the container to, each\n"
     "a name or {\"name\": \"app\", \"aliases\": [\"db\"]}; the first is the one it\n"
     "is created on, the others are connected before it starts; every one must\n"
     "exist (see network create).\n\n"
     "\"restart_policy\" says what the engine does when the container's process\n"
     "ends or the device restarts: \"no\" (the default), \"always\",\n"
     "\"unless-stopped\", or \"on-failure\" with an optional retry limit\n"
     "(\"on-failure:3\"). \"memory_limit\" is in bytes, \"cpu_priority\" the CPU\n"
     "shares (2 to 262144; 0 for none).\n"},
    {"Containers", "start", run_start, "NAME...", 1, -1, "", "", "start containers",
     "Starts each container. A container without a profile is adopted first:\n"
     "its profile is built from the engine's configuration and stored.\n"},
    {"Containers", "stop", run_stop, "NAME...", 1, -1, "", "", "stop containers",
     "Stops each container, killing it after 10 seconds. A container without a\n"
     "profile is adopted first.\n"},
    {"Containers", "restart", run_restart, "NAME...", 1, -1, "", "", "restart containers",
     "Restarts each container (stop with a 10-second grace period, then start).\n"
     "A container without a profile is adopted first.\n"},
    {"Containers", "kill", run_kill, "NAME...", 1, -1, "", "", "kill containers",
     "Kills each running container. A container without a profile is adopted\n"
     "first.\n"},
    {"Containers", "rm", run_rm, "[-f|--force] NAME...", 1, -1, "-f|--force", "", "remove containers",
     "Removes each container. A running or paused container is refused (exit\n"
     "status 1), as the docker command does, unless forced. Its profile stays in\n"
     "the store; remove it with \"vazctl profile rm NAME\".\n\n"
     "  -f, --force   remove it even while it runs (the engine kills it first)\n"},
    {"Containers", "rename", run_rename, "NAME NEW_NAME", 2, 2, "", "", "rename a container",
     "Renames the container and moves its profile to the new name.\n"},
    {"Containers", "pause", run_pause, "NAME...", 1, -1, "", "", "pause containers",
     "Freezes every process of each running container until it is unpaused. A\n"
     "container without a profile is adopted first.\n"},
    {"Containers", "unpause", run_unpause, "NAME...", 1, -1, "", "", "unpause containers",
     "Lets the processes of each paused container run again.\n"},
    {"Containers", "update", run_update, "[--memory SIZE] [--cpu-shares N] [--restart POLICY] NAME...", 1, -1, "",
     "--memory --cpu-shares --restart", "change containers' limits while they run",
     "Changes the memory limit, CPU shares and restart policy of each container,\n"
     "running or not, and then its profile to match. Prints nothing when done. A\n"
     "value the engine refuses (a limit below what the container uses) leaves the\n"
     "profile as it was and is reported with the engine's text (exit status 1);\n"
     "a value vazctl can judge alone is refused before anything is sent (64).\n\n"
     "  --memory SIZE       bytes, or a size as the docker command takes it (512m,\n"
     "                      2g); a container with a swap limit gets twice that for\n"
     "                      memory and swap together, as at creation\n"
     "  --cpu-shares N      the CPU weight, 2 to 262144\n"
     "  --restart POLICY    no, always, unless-stopped, on-failure or on-failure:N\n"},
    {"Containers", "upgrade", run_upgrade, "[--check] [--username USER --password-stdin] NAME...", 1, -1,
     "--check --password-stdin", "--username", "move containers to a newer image",
     "Pulls the image reference each container was made from and, when it names\n"
     "a newer image, makes the container again from it with every setting of the\n"
     "old one (environment, volumes, ports, limits, restart policy, networks):\n"
     "the old container is renamed NAME-before-upgrade (or, if it ran,\n"
     "NAME-before-upgrade-was-running) and stopped, the new one created and\n"
     "started, and the old one removed once the new one runs; volumes are kept.\n"
     "Prints \"NAME upgraded IMAGE OLD_ID -> NEW_ID\" or \"NAME up-to-date\". When a\n"
     "step fails, everything is put back (the old container runs again) and the\n"
     "step is reported (exit status 1). An upgrade that was interrupted (the\n"
     "process killed) is finished or undone by the next upgrade of the name.\n\n"
     "  --check              only ask the registry: prints \"NAME up-to-date\",\n"
     "                       \"NAME newer-available\" or \"NAME unknown\" (an image\n"
     "                       built or imported here, never pulled); changes nothing\n"
     "  --username USER      log in to the registry as USER ...\n"
     "  --password-stdin     ... with the password read from standard input\n"},
    {"Containers", "exec", run_exec, "[OPTIONS] NAME COMMAND [ARG...]", 2, -1,
     "-i|--interactive -t|--tty", "-w|--workdir -e|--env -u|--user --detach-keys",
     "run a command in a running container",
     "Runs COMMAND with its arguments (no shell) in the running container. Its\n"
     "standard output and error pass through, and vazctl exits with its exit\n"
     "code. Options come before NAME; everything after NAME is the command's.\n\n"
     "  -i, --interactive     pass standard input to the command\n"
     "  -t, --tty             run it with a terminal; with -i (-it) on a local\n"
     "                        terminal, that terminal goes into raw mode (Ctrl-C\n"
     "                        goes to the command) and is restored on every way\n"
     "                        out; window size changes reach the command;\n"
     "                        Ctrl-P Ctrl-Q leaves the session (exit status 0)\n"
     "                        and the command runs on\n"
     "  --detach-keys KEYS    other keys for that, as the docker command takes\n"
     "                        them: \"ctrl-a,x\", \"ctrl-@\" (a key that begins\n"
     "                        them and is not followed by the rest goes on to\n"
     "                        the command)\n"
     "  -w, --workdir DIR     the working directory inside the container\n"
     "  -e, --env KEY=VALUE   set a variable (repeatable)\n"
     "  -u, --user USER       user[:group] or numeric ids\n\n"
     "A quiet command has no time limit. Ctrl-C ends vazctl at once, however\n"
     "silent the engine (exit status 130; the command may run on in the\n"
     "container), except in raw mode, where it goes to the command.\n\n"
     "Exit status: the command's; 1 (or 2 for an unreachable engine) when it\n"
     "could not run, such as in a container that is not running.\n", true},
    {"Containers", "inspect", run_inspect, "[--engine] NAME", 1, 1, "--engine", "",
     "show a container's record as JSON",
     "Shows the container's record as JSON: id, name, image id, command, creation\n"
     "time and run state with its times, in the engine's member names; a time\n"
     "that is not set (a container never started) is null.\n\n"
     "  --engine   the engine's whole inspection document instead\n"},
    {"Containers", "container prune", run_container_prune, "[-f] [--filter KEY=VALUE]... [--json]", 0, 0,
     "-f|--force --json", "--filter", "remove stopped containers",
     "Removes every stopped container (that matches the filters) and the profile\n"
     "of each one removed; the profiles of other containers stay, also those\n"
     "whose container is gone for another reason. Asks first on a terminal;\n"
     "without one it refuses unless -f is given.\n\n"
     "  -f, --force            do not ask\n"
     "  --filter KEY=VALUE     until=DURATION|TIME, label=KEY[=VALUE],\n"
     "                         label!=...; repeatable\n"
     "  --json                 an object (containers_deleted, space_reclaimed,\n"
     "                         profiles_removed)\n"},
    {"Watching", "logs", run_logs, "[OPTIONS] NAME", 1, 1,
     "-f|--follow -t|--timestamps", "--tail --since", "show a container's output",
     "Writes what the container printed: its standard output to standard output\n"
     "and its standard error to standard error, in the order it wrote them. A\n"
     "container with a terminal has one raw stream, written to standard output.\n\n"
     "  -f, --follow       keep writing new output until the container stops\n"
     "                     (exit 0), with no time limit while it is quiet;\n"
     "                     Ctrl-C ends it at once with exit status 130\n"
     "  --tail N           only the last N lines (\"all\" or a negative N: every\n"
     "                     line)\n"
     "  --since TIME       only output written since TIME\n"
     "  -t, --timestamps   the engine's time before every line\n\n"
     "TIME is Unix seconds (1714521600.5), RFC 3339 text (2024-05-01T12:00:00Z,\n"
     "with an offset +02:00, or without a zone: local time), local time as\n"
     "\"2024-05-01 12:00[:00]\", a date, or a duration back from now (10m, 1h30m,\n"
     "500ms).\n"},
    {"Watching", "stats", run_stats, "[--json] [NAME...]", 0, -1, "--json", "",
     "show containers' resource use",
     "Takes one sample of each container's resource use (about a second for a\n"
     "running one; without NAME, of every running container): CPU percent (100 per fully used CPU), memory without the\n"
     "page cache against its limit, network bytes in and out, block bytes read\n"
     "and written, and the number of processes. A stopped container shows zeros.\n\n"
     "  --json   an array of objects (name, cpu_percent, memory_usage,\n"
     "           memory_limit, network_rx, network_tx, block_read, block_write,\n"
     "           pids; sizes in bytes)\n"},
    {"Watching", "events", run_events, "[OPTIONS]", 0, 0, "--json", "--since --until --filter", "show the engine's events",
     "Writes the engine's events, one line each: time, type, action, and the\n"
     "name (or id) of what it is about. Without --until it runs until\n"
     "interrupted, with no time limit between events (Ctrl-C ends it at once:\n"
     "exit status 130); an engine that stops ends it with an error.\n\n"
     "  --since TIME          from TIME (past events too); TIME as for logs\n"
     "  --until TIME          up to TIME, then exit 0\n"
     "  --filter KEY=VALUE    only matching events; KEY is type, container,\n"
     "                        event, label, image...; repeat a key for any of\n"
     "                        several values (a container value also matches\n"
     "                        names that begin with it)\n"
     "  --json                one JSON object per line (time, type, action, id,\n"
     "                        attributes)\n"},
    {"Watching", "wait", run_wait, "NAME...", 1, -1, "", "", "wait for containers to stop",
     "Waits until each container has stopped, in turn, and prints its exit code\n"
     "(at once for a stopped one). There is no time limit; Ctrl-C ends the wait\n"
     "at once with exit status 130.\n"},
    {"Images", "images", run_images, "[-a|--all] [--digests] [--json]", 0, 0, "-a|--all --digests --json", "",
     "list the local images",
     "Lists the local images, one row per image and repository: repository, tags,\n"
     "short id, creation time (UTC) and size. An image without tags (left over\n"
     "when its name moved to another image, or pulled by digest) has a row too:\n"
     "<none> as tags, and as repository when no digest names one.\n\n"
     "  -a, --all    the intermediate images too (untagged parents of others)\n"
     "  --digests    a DIGESTS column: the registry digests of the image there\n"
     "  --json       an array of objects (repository, tags, digests, id, created,\n"
     "               size in bytes; an untagged image has an empty repository\n"
     "               or tags)\n"},
    {"Images", "pull", run_pull, "[--prefix PREFIX] [--username USER --password-stdin] REPOSITORY[:TAG]", 1, 1,
     "--password-stdin", "--prefix --username",
     "pull an image from its registry",
     "Pulls REPOSITORY:TAG (the tag \"latest\" when none is given). On a terminal a\n"
     "bar shows the bytes downloaded so far, the rate and the time elapsed;\n"
     "otherwise a line is written about once a second. The last line says done,\n"
     "or the engine's error is reported.\n\n"
     "  --prefix PREFIX      a registry (and path) put in front of the name, e.g.\n"
     "                       \"127.0.0.1:5000\"; a \"/\" is added when it has none\n"
     "                       at its end\n"
     "  --username USER      log in to the registry as USER ...\n"
     "  --password-stdin     ... with the password read from standard input (on a\n"
     "                       terminal: one line, not echoed); it goes to the\n"
     "                       engine only and is never shown or stored\n"},
    {"Images", "image prune", run_image_prune, "[-a] [-f] [--filter KEY=VALUE]... [--json]", 0, 0,
     "-a|--all -f|--force --json", "--filter", "remove unused images",
     "Removes the untagged images no container uses, or with -a every image no\n"
     "container uses. Asks first on a terminal; without one it refuses unless\n"
     "-f is given.\n\n"
     "  -a, --all              tagged images too\n"
     "  -f, --force            do not ask\n"
     "  --filter KEY=VALUE     until=DURATION|TIME, label=KEY[=VALUE],\n"
     "                         label!=...; repeatable\n"
     "  --json                 an object (images_untagged, images_deleted,\n"
     "                         space_reclaimed)\n"},
    {"Images", "tag", run_tag, "SOURCE TARGET", 2, 2, "", "", "give an image another reference",
     "Gives the image SOURCE (reference or id) the reference TARGET as well,\n"
     "REPOSITORY[:TAG], the tag \"latest\" when none is given. To push to a\n"
     "registry, TARGET names it: \"127.0.0.1:5000/app:1.0\".\n"},
    {"Images", "push", run_push, "[--username USER --password-stdin] REPOSITORY[:TAG]", 1, 1,
     "--password-stdin", "--username", "push an image to its registry",
     "Pushes REPOSITORY:TAG (the tag \"latest\" when none is given) to the\n"
     "registry its repository names. Progress is shown as for pull; the last line\n"
     "says done with the bytes pushed and the registry's digest, or the engine's\n"
     "error is reported.\n\n"
     "  --username USER      log in to the registry as USER ...\n"
     "  --password-stdin     ... with the password read from standard input (on a\n"
     "                       terminal: one line, not echoed); it goes to the\n"
     "                       engine only and is never shown or stored\n"},
    {"Images", "history", run_history, "[--json] IMAGE", 1, 1, "--json", "", "show an image's layers",
     "Shows the layers of IMAGE, newest first: short id (<missing> for a layer\n"
     "that came from a registry), creation time (UTC), the step that made it, its\n"
     "size and comment.\n\n"
     "  --json   an array of objects (id, created, created_by, size in bytes,\n"
     "           comment, tags)\n"},
    {"Images", "search", run_search, "[--limit N] [-f|--filter KEY=VALUE]... [--json] TERM", 1, 1, "--json",
     "--limit -f|--filter", "search a registry for images",
     "Asks the engine's registry (Docker Hub unless TERM names another registry)\n"
     "for repositories matching TERM: name, description, stars, official,\n"
     "automated. A registry that does not offer search (Debian's docker-registry,\n"
     "a device's own registry) is reported as the engine's error.\n\n"
     "  --limit N            at most N results (1 to 100; the engine's default 25)\n"
     "  -f, --filter K=V     is-official=true|false, is-automated=true|false,\n"
     "                       stars=N (at least N); repeatable\n"
     "  --json               an array of objects (name, description, star_count,\n"
     "                       is_official, is_automated)\n"},
    {"Images", "save", run_save, "[-o|--output FILE] IMAGE...", 1, -1, "", "-o|--output",
     "save images to a tar archive",
     "Writes the images (references or ids) as one tar archive, as the docker\n"
     "command's save does, to FILE, which appears only once the archive is whole\n"
     "(a failed save leaves FILE as it was); without -o to standard output, which\n"
     "must not be a terminal. On a terminal a bar shows the bytes written.\n\n"
     "  -o, --output FILE    the archive's file\n"},
    {"Images", "load", run_load, "[-i|--input FILE]", 0, 0, "", "-i|--input", "load images from a tar archive",
     "Loads the images of a tar archive (made by save or the docker command's\n"
     "save) from FILE, or from standard input, and prints the engine's \"Loaded\n"
     "image\" lines. A cut or corrupt archive is refused with the engine's text.\n\n"
     "  -i, --input FILE     the archive's file\n"},
    {"Images", "rmi", run_rmi, "[-f|--force] [--no-prune] IMAGE...", 1, -1, "-f|--force --no-prune", "",
     "remove local images",
     "Removes each image, named by reference or id, and prints the engine's\n"
     "report: \"Untagged: REFERENCE\" and \"Deleted: ID\" lines. An image that a\n"
     "container uses, or that has several references and is named by id, is\n"
     "refused unless forced.\n\n"
     "  -f, --force   remove it all the same\n"
     "  --no-prune    keep its untagged parent images\n"},
    {"System", "version", run_version, "[--json]", 0, 0, "--json", "", "show the engine's version",
     "Shows the engine's release, the newest and oldest API versions it speaks\n"
     "and the one vazctl speaks with it, its OS, architecture and kernel.\n\n"
     "  --json   an object (version, api_version, min_api_version, os, arch,\n"
     "           kernel_version)\n"},
    {"System", "info", run_info, "[--json]", 0, 0, "--json", "", "show what the engine holds and runs on",
     "Shows the engine's containers (running, paused, stopped), images, storage,\n"
     "logging and cgroup drivers, cgroup version, CPUs, memory, host name and\n"
     "release; its warnings go to standard error.\n\n"
     "  --json   an object (containers, containers_running, containers_paused,\n"
     "           containers_stopped, images, storage_driver, logging_driver,\n"
     "           cgroup_driver, cgroup_version, memory_total, cpus, name,\n"
     "           server_version, warnings; memory in bytes)\n"},
    {"System", "system df", run_system_df, "[-v] [--json]", 0, 0, "-v|--verbose --json", "",
     "show the disk the engine's objects take",
     "Shows, for images, containers, local volumes and the build cache, how many\n"
     "there are, how many are in use, the disk they take and what removing the\n"
     "unused ones would free, counted as the docker command counts them.\n\n"
     "  -v, --verbose   each image, container, volume and cache record too\n"
     "  --json          an object (images, containers, volumes, build_cache, each\n"
     "                  with count, active, size, reclaimable in bytes; with -v\n"
     "                  items: id, name, size, active)\n"},
    {"System", "system prune", run_system_prune, "[-a] [--volumes] [-f] [--filter KEY=VALUE]... [--json]", 0, 0,
     "-a|--all --volumes -f|--force --json", "--filter", "remove everything unused",
     "Removes the stopped containers (and their profiles), the networks no\n"
     "container uses, with --volumes the volumes no container uses, and the\n"
     "untagged images, in this order, and lists what went. Asks first on a\n"
     "terminal; without one it refuses unless -f is given.\n\n"
     "  -a, --all              every image no container uses, tagged ones too\n"
     "  --volumes              unused volumes too\n"
     "  -f, --force            do not ask\n"
     "  --filter KEY=VALUE     only what matches: until=DURATION|TIME,\n"
     "                         label=KEY[=VALUE], label!=...; repeatable\n"
     "  --json                 an object (containers, networks, volumes, images,\n"
     "                         space_reclaimed)\n"},
    {"Networks", "network ls", run_network_ls, "[--filter KEY=VALUE]... [-q] [--json]", 0, 0, "-q|--quiet --json",
     "-f|--filter", "list the networks",
     "Lists the engine's networks, its own included: short id, name, driver and\n"
     "scope.\n\n"
     "  -f, --filter KEY=VALUE   only matching networks; KEY is name, id, driver,\n"
     "                           label (label=KEY or label=KEY=VALUE), scope, type\n"
     "                           (builtin, custom) or dangling; a key given twice\n"
     "                           matches either value\n"
     "  -q, --quiet              only the short ids\n"
     "  --json                   an array of objects (id, name, created, scope,\n"
     "                           driver, internal, attachable, enable_ipv6, ipam,\n"
     "                           labels, options, containers)\n"},
    {"Networks", "network inspect", run_network_inspect, "NETWORK...", 1, -1, "", "",
     "show networks as JSON",
     "Shows each network as a JSON array of objects, as network ls --json does,\n"
     "with the containers attached to it (container_id, name, endpoint_id,\n"
     "mac_address, ipv4_address, ipv6_address).\n"},
    {"Networks", "network create", run_network_create, "[OPTIONS] NETWORK", 1, 1, "--internal --attachable",
     "-d|--driver --subnet --gateway --label -o|--opt", "make a network",
     "Makes a network and prints its id. A name in use is refused.\n\n"
     "  -d, --driver DRIVER    bridge (the default), or another of the engine's\n"
     "  --subnet CIDR          its address range (172.28.0.0/16); repeatable\n"
     "  --gateway ADDRESS      the gateway of the range given before it\n"
     "  --internal             no route out of the network\n"
     "  --attachable           others may attach containers by hand\n"
     "  --label KEY[=VALUE]    repeatable\n"
     "  -o, --opt KEY=VALUE    an option of the driver; repeatable\n"},
    {"Networks", "network rm", run_network_rm, "NETWORK...", 1, -1, "", "", "remove networks",
     "Removes each network. One that a running container is attached to is\n"
     "refused with the engine's text, which names it.\n"},
    {"Networks", "network connect", run_network_connect, "[--alias NAME]... NETWORK CONTAINER", 2, 2, "",
     "--alias", "attach a container to a network",
     "Attaches the container to the network (a running one at once, a stopped\n"
     "one when it starts). Other containers of the network reach it by its\n"
     "name and by each alias.\n\n"
     "  --alias NAME   a further name on this network; repeatable\n"},
    {"Networks", "network disconnect", run_network_disconnect, "[-f] NETWORK CONTAINER", 2, 2, "-f|--force", "",
     "detach a container from a network",
     "Detaches the container from the network.\n\n"
     "  -f, --force   also when the engine can no longer reach the container\n"},
    {"Networks", "network prune", run_network_prune, "[-f] [--filter KEY=VALUE]... [--json]", 0, 0,
     "-f|--force --json", "--filter", "remove unused networks",
     "Removes every network made by the user that no container uses, and lists\n"
     "them. Docker counts running containers only: the network of a stopped\n"
     "container goes too, and that container no longer starts. Asks first on a\n"
     "terminal; without -f and without a terminal it refuses.\n\n"
     "  -f, --force              do not ask\n"
     "  --filter KEY=VALUE       until (a time or duration: only networks made\n"
     "                           before it) or label; repeatable\n"
     "  --json                   the report as an object (networks_deleted)\n"},
    {"Volumes", "volume ls", run_volume_ls, "[--filter KEY=VALUE]... [-q] [--json]", 0, 0, "-q|--quiet --json",
     "-f|--filter", "list the volumes",
     "Lists the engine's named volumes: driver and name.\n\n"
     "  -f, --filter KEY=VALUE   only matching volumes; KEY is name, driver, label\n"
     "                           or dangling (true: used by no container)\n"
     "  -q, --quiet              only the names\n"
     "  --json                   an array of objects (name, driver, mountpoint,\n"
     "                           scope, created_at, labels, options)\n"},
    {"Volumes", "volume inspect", run_volume_inspect, "VOLUME...", 1, -1, "", "", "show volumes as JSON",
     "Shows each volume as a JSON array of objects, as volume ls --json does.\n"},
    {"Volumes", "volume create", run_volume_create, "[OPTIONS] [VOLUME]", 0, 1, "",
     "-d|--driver --label -o|--opt", "make a volume",
     "Makes a named volume (without a name the engine makes one up) and prints\n"
     "its name. An existing volume of that name is left as it is.\n\n"
     "  -d, --driver DRIVER   local (the default), or another of the engine's\n"
     "  --label KEY[=VALUE]   repeatable\n"
     "  -o, --opt KEY=VALUE   an option of the driver (type, device, o for the\n"
     "                        local driver); repeatable\n"},
    {"Volumes", "volume rm", run_volume_rm, "[-f] VOLUME...", 1, -1, "-f|--force", "", "remove volumes",
     "Removes each volume with its data. One that a container uses, running or\n"
     "not, is refused with the engine's text.\n\n"
     "  -f, --force   no error for a volume that is gone\n"},
    {"Volumes", "volume prune", run_volume_prune, "[-f] [--filter KEY=VALUE]... [--json]", 0, 0,
     "-f|--force --json", "--filter", "remove unused volumes",
     "Removes every volume that no container uses, with its data, lists them and\n"
     "the space reclaimed. Asks first on a terminal; without -f and without a\n"
     "terminal it refuses.\n\n"
     "  -f, --force          do not ask\n"
     "  --filter KEY=VALUE   label; repeatable\n"
     "  --json               the report as an object (volumes_deleted,\n"
     "                       space_reclaimed in bytes)\n"},
    {"Stacks", "stack up", run_stack_up, "[-f FILE] [--pull] [NAME]", 0, 1, "--pull", "-f|--file",
     "bring a multi-container app up",
     "Reads the compose file (FILE, else compose.yaml, compose.yml,\n"
     "docker-compose.yaml or docker-compose.yml here), its variables from the\n"
     "environment and the .env file beside it, and brings the stack up: its\n"
     "networks and volumes, then each service in dependency order, waiting for\n"
     "service_healthy and service_completed_successfully conditions. A service\n"
     "whose settings changed gets a new container; an unchanged one is left as\n"
     "it is. The stack's files are kept in the stack folder beside the profile\n"
     "folder. NAME: the project's name (else the file's \"name\", else the\n"
     "folder's).\n\n"
     "  -f, --file FILE   the compose file\n"
     "  --pull            pull every service's image first\n\n"
     "Exit status: 1 when the file is refused (its line and key are named) or a\n"
     "service fails (named, with why); what already runs keeps running.\n"},
    {"Stacks", "stack down", run_stack_down, "[-v|--volumes] NAME", 1, 1, "-v|--volumes", "",
     "stop and remove a stack",
     "Stops the stack's containers in reverse dependency order and removes them,\n"
     "their profiles, the stack's networks and its kept files.\n\n"
     "  -v, --volumes   remove the stack's volumes too\n"},
    {"Stacks", "stack ls", run_stack_ls, "[--json]", 0, 0, "--json", "", "list the stacks",
     "Lists the stacks kept in the stack folder and those the engine's containers\n"
     "belong to (made by any compose runtime).\n"},
    {"Stacks", "stack ps", run_stack_ps, "[--json] NAME", 1, 1, "--json", "",
     "list a stack's containers",
     "Lists each service's container with its state and health.\n\n"
     "  --json   an array of objects (service, name, id, state, health, exit_code)\n"},
    {"Stacks", "stack logs", run_stack_logs, "[-f|--follow] [-t|--timestamps] NAME", 1, 1,
     "-f|--follow -t|--timestamps", "", "show the output of a stack's services",
     "Shows the output of every service's container, interleaved as it comes, each\n"
     "line behind its service's name (\"web | ...\").\n\n"
     "  -f, --follow       keep following until every container stops or Ctrl-C\n"
     "  -t, --timestamps   the engine's time before each line\n"},
    {"Stacks", "stack stop", run_stack_stop, "NAME", 1, 1, "", "", "stop a stack's containers",
     "Stops the stack's containers in reverse dependency order.\n"},
    {"Stacks", "stack start", run_stack_start, "NAME", 1, 1, "", "", "start a stack's containers",
     "Starts the stack's containers in dependency order.\n"},
    {"Stacks", "stack restart", run_stack_restart, "NAME", 1, 1, "", "", "restart a stack's containers",
     "Stops the stack's containers in reverse dependency order, then starts them.\n"},
    {"Stacks", "stack config", run_stack_config, "[-f FILE] [--json] [NAME]", 0, 1, "--json", "-f|--file",
     "print a compose file as read and checked",
     "Prints the compose file as the library reads it: variables replaced, every\n"
     "key and value checked, relative paths made absolute, names resolved. A\n"
     "file that is refused prints its line and key, and nothing is made.\n\n"
     "  -f, --file FILE   the compose file (default as for stack up)\n"
     "  --json            the same as JSON\n"},
    {"Profiles", "profile ls", run_profile_ls, "[--json]", 0, 0, "--json", "", "list the stored profiles",
     "Lists the stored profiles: name, image, container id and the container's\n"
     "state (\"empty\" when the container is gone).\n\n"
     "  --json   an array of objects (name, image, id, state)\n"},
    {"Profiles", "profile show", run_profile_show, "NAME", 1, 1, "", "", "show a stored profile",
     "Shows the stored profile in the profile-file format, with its restart\n"
     "policy (\"restart_policy\": \"no\" for a file that names none).\n"},
    {"Profiles", "profile rm", run_profile_rm, "NAME", 1, 1, "", "", "remove a stored profile",
     "Removes the stored profile; the container, if any, stays.\n"},
};

// The commands of one group (all groups for an empty one), under headings.
void print_commands(std::ostream& out, const std::string& only) {
  // Holds the heading last printed. It starts empty, which no group in the table is, so the first
  // row shown gets its heading.
  std::string group;
  for (const Command& command : kCommands) {
    // only is a std::string, so the comparison is by characters and not by address. A skipped row
    // leaves group as it was.
    if (!only.empty() && only != command.group) continue;
    // A heading is due when the group changes. For the table as it stands that is once per group:
    // eight headings for the whole overview, one for a single group.
    if (group != command.group) {
      group = command.group;
      out << "\n" << group << ":\n";
    }
    std::string line = std::string(command.word) + " " + command.synopsis;
    // Summaries line up 42 characters after the indent. "ps [--json]" is 11 long and gets 31
    // blanks; a line of 42 or more, such as update's, gets a single blank and pushes its summary
    // to the right. The test is needed because size() is unsigned: 42 less a longer length would
    // wrap to a huge number of blanks.
    out << "  " << line << std::string(line.size() < 42 ? 42 - line.size() : 1, ' ') << command.summary
        << "\n";
  }
}

// The stream is a parameter because the overview has two uses: run_help sends it to standard
// output as the answer asked for, while run() sends it to standard error when no command or an
// unknown one was given.
void print_overview(std::ostream& out) {
  out << "usage: vazctl [OPTIONS] COMMAND [ARGUMENTS]\n\n"
         "Looks at and drives the Docker containers and images of this device through\n"
         "the vazivedereziv library (Docker Engine at "
      << Settings::get().engine_socket << ").\n\n"
      << kGlobalOptionsHelp;
  // The empty name asks for all groups. Each heading brings its own blank line before it, so none
  // is added here.
  print_commands(out, "");
  // The numbers are written out by hand here, while the code returns constants such as kOk,
  // kFailed and kUsage; a change to those has to be carried into this text.
  out << "\nRun \"vazctl COMMAND --help\" for more about a command.\n"
         "Exit status: 0 done, 1 a command failed, 2 the engine cannot be reached or\n"
         "did not answer, 64 bad arguments.\n";
}

// One line only: after a mistake it follows the reason on standard error, and print_help puts it
// above the details on standard output.
void print_usage(std::ostream& out, const Command& command) {
  out << "usage: vazctl " << command.word << " " << command.synopsis << "\n";
}

// Goes to standard output, as it is reached only when help was asked for, so "vazctl exec --help"
// can be piped into a pager.
void print_help(const Command& command) {
  print_usage(std::cout, command);
  std::cout << "\n" << command.details;
}

// The group of the two-word commands whose first word is word ("Profiles"
// for "profile"), or empty.
std::string group_of(const std::string& word) {
  // The first match answers, which is enough as long as rows with the same first word share a
  // group: all "network ..." rows are in Networks. The group can hold one-word commands too:
  // "system" gives System, where version and info stand as well.
  for (const Command& command : kCommands) {
    // With start position 0, rfind can match only at the beginning, so this is a test for a
    // prefix. The blank belongs to it: "net" does not match "network ls", and "ps" does not match
    // the one-word command ps.
    if (std::string(command.word).rfind(word + " ", 0) == 0) return command.group;
  }
  // Empty also for a one-word command such as "ps" and for a word the table does not have; run()
  // takes it as no group.
  return std::string();
}

// "ls|show|rm" for "profile".
std::string subcommands_of(const std::string& word) {
  std::string words;
  for (const Command& command : kCommands) {
    const std::string text = command.word;
    // The same prefix test as in group_of, so both agree on which rows belong to a first word.
    if (text.rfind(word + " ", 0) != 0) continue;
    // Cuts off the first word and the blank: for "profile", 7 letters, "profile ls" is read from
    // position 8, giving "ls". The bar is added only once words has something in it, so the list
    // neither begins nor ends with one.
    words += (words.empty() ? "" : "|") + text.substr(word.size() + 1);
  }
  return words;
}

// The command named by the first word, or by the first two for the
// profile commands; used is set to the number of words it took.
const Command* find_command(const std::vector<std::string>& words, std::size_t& used) {
  // Rows are tried in table order and the first match wins. No first word of a two-word command is
  // a command by itself in the table, so the order decides nothing now; a one-word "stack" placed
  // above "stack up" would take the calls meant for the rows below it.
  for (const Command& command : kCommands) {
    // The size is tested first, as words may be empty: run_help passes an empty topic for a plain
    // "vazctl help".
    if (words.size() >= 1 && words[0] == command.word) {
      used = 1;
      return &command;
    }
    // Joined with one blank to match the table's spelling: "stack", "up", "web" gives stack up
    // with used at 2, and "web" is left as the operand.
    if (words.size() >= 2 && words[0] + " " + words[1] == command.word) {
      used = 2;
      return &command;
    }
  }
  // used keeps its old value here, so callers look at the pointer before they use the count.
  return nullptr;
}

// Splits a command's words into operands and options and checks the
// number of operands. False with a reason otherwise.
bool read_arguments(const Command& command, const std::vector<std::string>& words, Arguments& arguments,
                    std::string& problem) {
  // The option table is built from the row for this call alone. With options_first set, as for
  // exec, what follows the first operand is not read as options, so "exec web ls -l" keeps "-l"
  // for ls.
  if (!parse_arguments(OptionTable(command.flags, command.valued), command.options_first, words, arguments,
                       problem)) {
    // The reason is in problem already and is passed on unchanged for run() to print.
    return false;
  }
  // Made an int because the limits are: comparing the unsigned size with them directly would turn
  // -1 into a huge number.
  int count = static_cast<int>(arguments.operands.size());
  // rename wants exactly two operands: a single name is stopped here, three at the next test.
  if (count < command.min_operands) {
    problem = "missing arguments";
    return false;
  }
  // A negative limit switches this test off, so "start" takes any number of names from 1 on.
  if (command.max_operands >= 0 && count > command.max_operands) {
    problem = "too many arguments";
    return false;
  }
  return true;
}

// For a command whose options come first, only the words before its first
// operand count: "exec web ls -h" runs "ls -h".
bool asks_for_help(const std::vector<std::string>& words, const Command* command = nullptr) {
  // Runs before the arguments are parsed, so it has to walk the words itself. Without a command it
  // looks at every word up to a "--"; it does the same for a command without options_first, where
  // "rm web --help" shows the help of rm.
  for (std::size_t index = 0; index < words.size(); ++index) {
    const std::string& word = words[index];
    // Ends the search, so in "rm -- -h" the "-h" is left for the arguments and shows no help.
    if (word == "--") return false;
    // Tested before the operand check, so "exec -h" and "exec -t -h" both show the help.
    if (word == "--help" || word == "-h") return true;
    if (command && command->options_first) {
      // The first operand ends the search; a lone "-" counts as one, having no letter after the
      // dash.
      if (word.size() < 2 || word[0] != '-') return false;
      // A valued option's value is no operand: "exec -u nobody web ls".
      // The table outlives the option it finds.
      const OptionTable table(command->flags, command->valued);
      // For a spelling the table lacks there is no option to look at; the word is passed over and
      // left for parse_arguments to judge.
      const OptionTable::Option* option = table.find(word);
      // Skips the value: in "exec -u -h web ls" the "-h" is the user and not a call for help. When
      // the value is missing at the end, index only moves past the size, which the loop's test
      // handles.
      if (option && option->valued) ++index;
    }
  }
  return false;
}

// "vazctl help [COMMAND]", "vazctl --help", "vazctl profile --help".
int run_help(const std::vector<std::string>& topic) {
  // find_command needs it, but nothing here reads it: words after the command, as in "help ps
  // more", are ignored.
  std::size_t used = 0;
  const Command* command = find_command(topic, used);
  if (command) {
    print_help(*command);
  } else {
    // Also for a topic that names no command, such as "help profile" or a misspelled one, and the
    // status is still kOk.
    print_overview(std::cout);
  }
  return kOk;
}

// Picks the command and calls it, in steps that must keep their order: help words first, since
// they are no commands of the table; then the command; then its --help, before its arguments are
// checked; then the call. The global options are gone from words by now, so the first one is the
// command word.
int run(const std::vector<std::string>& words) {
  // Comes first because the lines below read words[0]. Nothing given is a usage error, so the
  // overview goes to standard error with kUsage, unlike "vazctl help", which gives the same text
  // on standard output with kOk.
  if (words.empty()) {
    print_overview(std::cerr);
    return kUsage;
  }
  // A leading "-h" is help, while "-H" is the global option for the socket and was taken out
  // before.
  if (words[0] == "help" || words[0] == "--help" || words[0] == "-h") {
    // The rest may be empty, which gives the overview; "help stack up" passes two words and gives
    // the details of stack up.
    return run_help(std::vector<std::string>(words.begin() + 1, words.end()));
  }
  std::size_t used = 0;
  const Command* command = find_command(words, used);
  if (!command) {
    // Covers "profile --help" and also an unknown command with --help: both get the overview with
    // kOk, as the empty topic finds no command in run_help.
    if (asks_for_help(words)) return run_help({});
    const std::string group = group_of(words[0]);
    // Only the first word of a two-word command was given, as in "vazctl profile". The answer is
    // shorter than the overview: the possible second words, here ls|show|rm, and the commands of
    // that group, with kUsage as nothing was done.
    if (words.size() == 1 && !group.empty()) {
      std::cerr << "usage: vazctl " << words[0] << " " << subcommands_of(words[0]) << " [ARGUMENTS]\n";
      // Prints the whole group and not only the rows behind the first word: "container" lists ps,
      // start and the others too.
      print_commands(std::cerr, group);
      return kUsage;
    }
    // Names both words when the first one is known, so "profile lst" is reported as a whole; for
    // "lst web" only "lst" is named, since there the first word is already unknown.
    std::string given = !group.empty() && words.size() > 1 ? words[0] + " " + words[1] : words[0];
    std::cerr << "vazctl: unknown command: " << given << "\n\n";
    print_overview(std::cerr);
    return kUsage;
  }
  // used tells how many words named the command, 1 or 2. For "network rm app" that leaves "app".
  std::vector<std::string> rest(words.begin() + static_cast<long>(used), words.end());
  // Ahead of read_arguments, which would refuse "pull --help" for its missing operand.
  if (asks_for_help(rest, command)) {
    print_help(*command);
    return kOk;
  }
  Arguments arguments;
  std::string problem;
  // Stops before the command's function runs, so a function can rely on the operand limits of its
  // row. The reason comes first and the usage line after it, both on standard error, so that piped
  // output stays free of them.
  if (!read_arguments(*command, rest, arguments, problem)) {
    std::cerr << "vazctl: " << command->word << ": " << problem << "\n";
    print_usage(std::cerr, *command);
    return kUsage;
  }
  // From here the command itself reports its errors; run() only passes its status on.
  int status = command->run(arguments);
  // Some mistakes show only inside the command, such as a bad value of an option. The usage line
  // is printed here because the command's function gets its arguments but not its row of the
  // table. The status stays as the command gave it.
  if (usage_due()) print_usage(std::cerr, *command);
  return status;
}

}  // namespace

}  // namespace vazctl

// The global options have to be applied first: that takes them out of words, so that run finds the
// command in front, and puts the settings in force before a command uses the library.
int main(int argc, char** argv) {
  // Wraps the global options as well as the command, since an exception leaving main would end the
  // process through std::terminate, with no exit status of vazctl's own and no message in its
  // form.
  try {
    // argv[0], the program's name, is left out. words is not const because apply_global_options
    // shortens it.
    std::vector<std::string> words(argv + 1, argv + argc);
    const int settled = vazctl::apply_global_options(words);
    // The reason has been printed already, so only the status is left to pass on.
    if (settled != vazctl::kOk) return settled;
    return vazctl::run(words);
  } catch (const std::exception& exception) {
    // The library lets the JSON library's exceptions through in a few places
    // (a profile member of the wrong kind, an engine record without a name).
    std::cerr << "vazctl: " << exception.what() << std::endl;
    // Reported as a failed command, so a script sees the failure even when the exception came
    // after part of the output was written.
    return vazctl::kFailed;
  }
}
