// Container::create of a profile whose creation body would describe another
// container than the profile does: it sends nothing and says which member
// is at fault. The fake engine proves that nothing was sent.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/fake_engine.h"
#include "support/log_capture.h"
#include "support/share_table.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/profile.h"

namespace {

using vaztest::Reply;

// Checks which profiles Container::create turns down before it contacts the engine, and that near
// misses still go through. Each row changes one good profile, and the engine has two replies
// waiting: this one for the creation and the document below for the inspection after it. An
// accepted profile uses both and gives a container. A refused one gives a null pointer, the code
// 599, a message naming the member at fault and the same message in the log, with no request sent.
// The helpers build the bindings and networks that the rows put into the profile.
const char kCreated[] = R"({"Id": "abc123", "Warnings": []})";
// Reply to the inspection that follows a creation. Its "Name" must hold more than the slash, or
// the Container constructor would throw.
const char kDocument[] = R"({"Id": "abc123", "Name": "/web", "Image": "sha256:e4f9", "Path": "sleep",
  "Created": "2020-01-02T03:04:05Z", "State": {"Running": false}})";

// A binding into a share: the kind stays at its default and the host path begins with the share's
// name, so "/share1/ok" means ok inside share1 and not a path from the host's root.
VolumeBinding volume(const std::string& host) {
  VolumeBinding binding;
  binding.host_volume_file = host;
  binding.mount_point = "/data";
  binding.type = "rw";
  return binding;
}

// A binding with its kind given, where the source is a volume name or a host path and is bound as
// it stands. The defaults for mount and type are good values, so a row that changes just the
// source is refused because of the source. One row casts 7 to the kind to get a value that is
// neither and must be refused too.
VolumeBinding named(VolumeBinding::Kind kind, const std::string& source, const std::string& mount = "/data",
                    const std::string& type = "rw") {
  VolumeBinding binding;
  binding.kind = kind;
  binding.host_volume_file = source;
  binding.mount_point = mount;
  binding.type = type;
  return binding;
}

// Names in a profile must be non-empty and unique: "app" listed twice is refused even when the
// second entry differs in its aliases. An empty alias is refused as well, also when a good one
// stands before it.
NetworkAttachment network(const std::string& name, const std::vector<std::string>& aliases = {}) {
  NetworkAttachment attachment;
  attachment.name = name;
  attachment.aliases = aliases;
  return attachment;
}

struct RefusalCase {
  const char* what;
  // Runs on a profile that would be accepted as it is, so a refusal is due to what this changes.
  std::function<void(Profile&)> fill;
  std::string message;  // empty: the profile is created
};

// The byte positions in the messages about cmd count from 1. In "env MODE=prod sleep 30" the
// equals sign is the ninth byte, and in "echo $HOME" the dollar sign is the sixth. For a quote
// that is never closed the position is where it opens, which is byte 7 in "sh -c 'echo hi", not
// where the text ends.
TEST(CreateRefusal, ProfilesTheBodyCannotCarryAreRefusedBeforeAnyRequest) {
  vaztest::ShareTable shares;
  // Makes "/share1/..." resolvable for the rows. "/nosuch" is left out on purpose: a binding to an
  // unknown share is dropped and the container is still created, but "/nosuch/../x" is refused, so
  // the check for ".." comes before the share is looked up.
  shares.add("share1", "/volume1/share1");
  // Most limits are tried on both sides. CPU shares of 2 and 262144 pass, 1 and 262145 do not, and
  // 0 passes as no setting. A retry count of 2147483647 passes, while 2147483648 no longer fits a
  // signed 32-bit integer and is refused. Any ".." in a bound path is refused, even in
  // "/share1/a/../b", which would end inside the share; "//share1/./a" is accepted. Policies are
  // matched with their case, so "Always" is refused.
  const std::vector<RefusalCase> cases = {
      // Commands that do not split: the body would have no "Cmd" and the
      // image's own command would run.
      {"an unquoted equals sign", [](Profile& p) { p.cmd = "env MODE=prod sleep 30"; },
       "cmd \"env MODE=prod sleep 30\" does not split into words at byte 9: \"=\" must be quoted "
       "(write \\=, or put the word in quotes: '...')"},
      {"a variable", [](Profile& p) { p.cmd = "echo $HOME"; },
       "cmd \"echo $HOME\" does not split into words at byte 6: \"$\" must be quoted: nothing is "
       "expanded, since no shell runs the command (write \\$ for a dollar sign, or put the word in "
       "single quotes)"},
      {"an unterminated single quote", [](Profile& p) { p.cmd = "sh -c 'echo hi"; },
       "cmd \"sh -c 'echo hi\" does not split into words at byte 7: this single quote is never closed"},
      {"an unterminated double quote", [](Profile& p) { p.cmd = "echo \"a b"; },
       "cmd \"echo \"a b\" does not split into words at byte 6: this double quote is never closed"},
      {"an unterminated dollar quote", [](Profile& p) { p.cmd = "printf $'a\\n"; },
       "cmd \"printf $'a\\n\" does not split into words at byte 8: this $' quote is never closed"},
      {"a trailing backslash", [](Profile& p) { p.cmd = "ls \\"; },
       "cmd \"ls \\\" does not split into words at byte 4: a backslash ends the command"},
      {"a backslash that escapes nothing", [](Profile& p) { p.cmd = "ls \\q"; },
       "cmd \"ls \\q\" does not split into words at byte 4: the backslash escapes nothing here "
       "(write \\\\ for a backslash, or put the word in single quotes)"},
      {"a bare line break", [](Profile& p) { p.cmd = "ls\n-l"; },
       "cmd \"ls\n-l\" does not split into words at byte 3: a line break between words needs a "
       "backslash before it"},
      {"a trailing blank", [](Profile& p) { p.cmd = "ls -l "; },
       "cmd \"ls -l \" does not split into words at byte 6: blanks after the last word (remove them)"},
      {"a leading blank", [](Profile& p) { p.cmd = " ls"; },
       "cmd \" ls\" does not split into words at byte 1: blanks before the first word (remove them)"},
      {"only blanks", [](Profile& p) { p.cmd = "  "; },
       "cmd \"  \" does not split into words at byte 1: it holds only blanks"},
      // Limits the engine would refuse, or take and then fail the start on.
      {"a negative memory limit", [](Profile& p) { p.memory_limit = -1073741824; },
       "memory_limit -1073741824 is negative"},
      {"a negative CPU priority", [](Profile& p) { p.cpu_priority = -1; },
       "cpu_priority -1 is outside the CPU shares the engine takes (2 to 262144)"},
      {"CPU shares of 1", [](Profile& p) { p.cpu_priority = 1; },
       "cpu_priority 1 is outside the CPU shares the engine takes (2 to 262144)"},
      {"CPU shares above the range", [](Profile& p) { p.cpu_priority = 262145; },
       "cpu_priority 262145 is outside the CPU shares the engine takes (2 to 262144)"},
      {"the bottom of the CPU shares' range", [](Profile& p) { p.cpu_priority = 2; }, ""},
      {"the top of the CPU shares' range", [](Profile& p) { p.cpu_priority = 262144; }, ""},
      {"a memory limit beyond 32 bits", [](Profile& p) { p.memory_limit = 3221225472; }, ""},
      // Restart policies the engine does not know.
      {"an unknown restart policy", [](Profile& p) { p.restart_policy = "sometimes"; },
       "restart_policy \"sometimes\" is not a restart policy (no, always, unless-stopped, on-failure or "
       "on-failure:N)"},
      {"an empty restart policy", [](Profile& p) { p.restart_policy = ""; },
       "restart_policy \"\" is not a restart policy (no, always, unless-stopped, on-failure or on-failure:N)"},
      {"a count with always", [](Profile& p) { p.restart_policy = "always:3"; },
       "restart_policy \"always:3\" is not a restart policy (no, always, unless-stopped, on-failure or "
       "on-failure:N)"},
      {"a count that is no number", [](Profile& p) { p.restart_policy = "on-failure:-1"; },
       "restart_policy \"on-failure:-1\" is not a restart policy (no, always, unless-stopped, on-failure or "
       "on-failure:N)"},
      {"a count beyond 32 bits", [](Profile& p) { p.restart_policy = "on-failure:2147483648"; },
       "restart_policy \"on-failure:2147483648\" is not a restart policy (no, always, unless-stopped, "
       "on-failure or on-failure:N)"},
      {"an upper-case policy", [](Profile& p) { p.restart_policy = "Always"; },
       "restart_policy \"Always\" is not a restart policy (no, always, unless-stopped, on-failure or "
       "on-failure:N)"},
      {"always", [](Profile& p) { p.restart_policy = "always"; }, ""},
      {"unless-stopped", [](Profile& p) { p.restart_policy = "unless-stopped"; }, ""},
      {"on-failure", [](Profile& p) { p.restart_policy = "on-failure"; }, ""},
      {"a retry count", [](Profile& p) { p.restart_policy = "on-failure:2147483647"; }, ""},
      {"no retry limit", [](Profile& p) { p.restart_policy = "on-failure:0"; }, ""},
      // Bindings that leave their share's folder.
      {"a binding that climbs out of its share",
       [](Profile& p) { p.volume_bindings = {volume("/share1/ok"), volume("/share1/../../../../etc")}; },
       "volume binding \"/share1/../../../../etc\" is refused: \"..\" cannot be part of a bound path"},
      {"a binding that climbs back into its share", [](Profile& p) { p.volume_bindings = {volume("/share1/a/../b")}; },
       "volume binding \"/share1/a/../b\" is refused: \"..\" cannot be part of a bound path"},
      {"a binding with a colon", [](Profile& p) { p.volume_bindings = {volume("/share1/x:/etc")}; },
       "volume binding \"/share1/x:/etc\" is refused: \":\" cannot be part of a bound path"},
      {"a binding without its leading slash", [](Profile& p) { p.volume_bindings = {volume("share1/x")}; },
       "volume binding \"share1/x\" is refused: a host path begins with \"/\" and the name of its share"},
      // What splits and stays inside is created.
      {"quoted words", [](Profile& p) { p.cmd = "env 'MODE=prod' sleep 30 \\$HOME"; }, ""},
      {"zero limits", [](Profile& p) { p.memory_limit = 0; p.cpu_priority = 0; }, ""},
      {"bindings inside the share", [](Profile& p) { p.volume_bindings = {volume("/share1"), volume("//share1/./a")}; },
       ""},
      {"a binding of an unknown share that climbs", [](Profile& p) { p.volume_bindings = {volume("/nosuch/../x")}; },
       "volume binding \"/nosuch/../x\" is refused: \"..\" cannot be part of a bound path"},
      // Named volumes and kept host paths: bound as they stand, so what
      // would change the bind's meaning is refused.
      {"a volume name that is a path", [](Profile& p) { p.volume_bindings = {named(VolumeBinding::volume, "/etc")}; },
       "volume binding of volume \"/etc\" is refused: a volume name is a letter or digit followed by letters, "
       "digits, \"_\", \".\" or \"-\""},
      {"a volume name with a slash", [](Profile& p) { p.volume_bindings = {named(VolumeBinding::volume, "a/b")}; },
       "volume binding of volume \"a/b\" is refused: a volume name is a letter or digit followed by letters, "
       "digits, \"_\", \".\" or \"-\""},
      {"an empty volume name", [](Profile& p) { p.volume_bindings = {named(VolumeBinding::volume, "")}; },
       "volume binding of volume \"\" is refused: a volume name is a letter or digit followed by letters, "
       "digits, \"_\", \".\" or \"-\""},
      {"a relative host path", [](Profile& p) { p.volume_bindings = {named(VolumeBinding::host, "etc")}; },
       "volume binding of host path \"etc\" is refused: it must be absolute, without \":\" or \"..\""},
      {"a host path that climbs", [](Profile& p) { p.volume_bindings = {named(VolumeBinding::host, "/srv/../etc")}; },
       "volume binding of host path \"/srv/../etc\" is refused: it must be absolute, without \":\" or \"..\""},
      {"a host path with a colon", [](Profile& p) { p.volume_bindings = {named(VolumeBinding::host, "/srv:/etc")}; },
       "volume binding of host path \"/srv:/etc\" is refused: it must be absolute, without \":\" or \"..\""},
      {"a relative container path",
       [](Profile& p) { p.volume_bindings = {named(VolumeBinding::volume, "data", "data")}; },
       "volume binding \"data\" is refused: its container path \"data\" must be absolute, without \":\" or "
       "\"..\""},
      {"a mode with a colon",
       [](Profile& p) { p.volume_bindings = {named(VolumeBinding::volume, "data", "/data", "ro:/etc")}; },
       "volume binding \"data\" is refused: its type \"ro:/etc\" holds \":\""},
      {"a kind of no name",
       [](Profile& p) { p.volume_bindings = {named(static_cast<VolumeBinding::Kind>(7), "data")}; },
       "volume binding \"data\" is of an unknown kind"},
      {"a volume and a kept host path",
       [](Profile& p) {
         // Two kinds in one profile, both accepted. The volume name shows that "_" and "." may
         // follow the first letter, and the host path needs no share, since it is bound as it
         // stands.
         p.volume_bindings = {named(VolumeBinding::volume, "app_data.1"), named(VolumeBinding::host, "/etc/localtime",
                                                                                "/etc/localtime", "ro")};
       },
       ""},
      {"a network without a name", [](Profile& p) { p.networks = {network("app"), network("")}; },
       "a network of \"networks\" has no name"},
      {"a network twice", [](Profile& p) { p.networks = {network("app"), network("app", {"x"})}; },
       "network \"app\" is listed twice"},
      {"an empty alias", [](Profile& p) { p.networks = {network("app", {"db", ""})}; },
       "network \"app\" has an empty alias"},
      // A share that is not found stays what it was: the binding is left out.
      {"a binding of an unknown share", [](Profile& p) { p.volume_bindings = {volume("/nosuch/x")}; }, ""},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new profile for each row, so that one row's change cannot reach the next.
    Profile profile;
    profile.name = "web";
    profile.image = "busybox:latest";
    profile.cmd = "sleep 30";
    // Runs after the good values are set, so that a row can overwrite them, as the cmd rows do.
    c.fill(profile);
    vaztest::FakeEngine engine(VAZTEST_FAKE_SOCKET);
    // Both replies are queued for refused rows too, where they must stay unused. If create did
    // send such a profile, it would get a normal answer and the checks on the result and the
    // requests would fail plainly.
    engine.expect(Reply::with_status(201, kCreated));
    engine.expect(Reply::with_status(200, kDocument));
    // Must exist before the call, because the refusal is logged while create runs.
    vaztest::LogCapture log;
    // Starts with values create would not set itself, so an accepted profile can be seen to leave
    // the error alone.
    DockerError error{7, "untouched"};
    const boost::shared_ptr<Container> created = Container::create(profile, error);
    if (c.message.empty()) {
      EXPECT_TRUE(created);
      EXPECT_EQ(7, error.code) << error.message;
      // The creation and then the inspection. This holds as well for the row whose binding is left
      // out because its share is unknown.
      EXPECT_EQ(2u, engine.requests().size());
    } else {
      EXPECT_FALSE(created);
      // The code for a refusal made here and not by the engine, the same one Container::update
      // uses for values out of range.
      EXPECT_EQ(599, error.code);
      EXPECT_EQ(c.message, error.message);
      EXPECT_TRUE(engine.requests().empty());
      // Comparing the whole list means exactly one line may be logged, for example "create web:
      // memory_limit -1073741824 is negative". The profile's name in front tells the reader of the
      // log which container was refused.
      EXPECT_EQ(std::vector<std::string>{"create web: " + c.message}, log.texts());
    }
  }
}

}  // namespace
