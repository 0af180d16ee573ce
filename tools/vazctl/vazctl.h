#ifndef VAZIVEDEREZIV_TOOLS_VAZCTL_VAZCTL_H_
#define VAZIVEDEREZIV_TOOLS_VAZCTL_VAZCTL_H_

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>
#include <json/value.h>
#include <vazivedereziv/vazivedereziv.h>

// Shared pieces of the vazctl command-line tool: its exit codes, the parsed
// command line, error reporting and output helpers. Each command is one
// function declared at the end.
namespace vazctl {

// Exit codes.
constexpr int kOk = 0;
constexpr int kFailed = 1;       // a command failed; one line on stderr says why
constexpr int kUnreachable = 2;  // no reply: the engine could not be reached or did not answer
constexpr int kUsage = 64;       // bad arguments (EX_USAGE)

// The options a command accepts, as its row of the command table declares
// them: blank-separated options, each one spelling or several joined by
// "|" ("-f|--force"). The last spelling is the option's name, under which
// it is recorded whichever spelling was given.
class OptionTable {
 public:
  struct Option {
    std::vector<std::string> spellings;
    bool valued = false;  // takes a value: "--tail 5", "--tail=5", "-e KEY=V", "-eKEY=V"
    const std::string& name() const { return spellings.back(); }
  };

  // flags: the options without a value; valued: those with one.
  OptionTable(const char* flags, const char* valued);
  // The option that spelling (with its dashes) names, or nullptr.
  const Option* find(const std::string& spelling) const;
  const std::vector<Option>& options() const { return options_; }

 private:
  std::vector<Option> options_;
};

// A command's words after the command word, options taken out. Every
// lookup takes any spelling of a declared option: has("-f") and
// has("--force") tell the same.
struct Arguments {
  std::vector<std::string> operands;
  std::set<std::string> flags;                // given flags by name, e.g. "--json"
  std::map<std::string, std::string> values;  // the last value of each valued option, by name
  // Every value of each valued option, by name, in the order given.
  std::map<std::string, std::vector<std::string>> every_value;
  // The name of each spelling, for the lookups (filled by parse_arguments).
  std::map<std::string, std::string> names;

  bool has(const std::string& flag) const { return flags.count(name_of(flag)) != 0; }
  // Whether the valued option was given at all.
  bool given(const std::string& option) const { return values.count(name_of(option)) != 0; }
  // The option's last value, or fallback when it was not given.
  std::string value(const std::string& option, const std::string& fallback = "") const;
  // Every value of the option in the order given; empty when not given.
  std::vector<std::string> all(const std::string& option) const;
  // The option's name for a spelling (the spelling itself when undeclared).
  std::string name_of(const std::string& spelling) const;
};

// Splits a command's words into operands and options as the docker command
// does: "--name value", "--name=value", "-n value", "-nvalue", "-n=value",
// flags combined ("-it", "-ite KEY=V": a valued one last takes the rest or
// the next word), "--flag=true|false", and "--" ends the options. A valued
// option given again adds a value, and the last one counts for value().
// With options_first the options end at the first operand ("exec NAME ls
// -l"). False with a reason for an unknown option or a missing value.
bool parse_arguments(const OptionTable& table, bool options_first, const std::vector<std::string>& words,
                     Arguments& arguments, std::string& problem);

// An error record that tells "not written" from code 0 ("no reply"): the
// library writes the record only on failure, and a failed exchange writes 0,
// which is also the record's default.
class Outcome {
 public:
  Outcome();
  DockerError record;
  // Whether the operation wrote the record.
  bool failed() const;
};

// Prints "vazctl: SUBJECT: " and error_text(error), and returns kFailed;
// for code 0 (no reply) prints "vazctl: " and the library's text of why
// (that the engine cannot be reached, or did not answer in time) and
// returns kUnreachable.
int report(const std::string& subject, const DockerError& error);
// "STATUS MESSAGE", the engine's message text taken out of its JSON body;
// for code 0 the library's text of why there was no reply.
std::string error_text(const DockerError& error);
// Runs act on each operand in turn; act returns kOk, or the code of the
// report it made of its failure. Stops at kUnreachable, since every later
// operand would fail alike; otherwise kFailed when any operand failed.
int for_each_operand(const std::vector<std::string>& operands,
                     const std::function<int(const std::string&)>& act);
// Prints "vazctl: SUBJECT: TEXT" and returns kFailed.
int fail(const std::string& subject, const std::string& text);
// Prints "vazctl: WORD: TEXT" for arguments the command cannot take, has
// the command's usage printed after it, and returns kUsage.
int usage_error(const std::string& word, const std::string& text);
// Whether a usage_error asks for the command's usage.
bool usage_due();
// The readable text of an engine reply body: the "message" of a JSON body,
// else the body's first line, trimmed.
std::string engine_message(const std::string& body);

// Whether the engine answers at all (with any status); otherwise why not,
// in the words of report. Reports nothing.
bool engine_answers(std::string& why);

// Whether text can name a container, by the library's check
// (Container::check_name). Prints its text and returns false otherwise, as
// a usage error (see usage_error).
bool check_container_name(const std::string& command, const std::string& text);

// Writes value as indented JSON text and a newline to stdout.
void print_json(const Json::Value& value);
// value as JSON text on one line, without a line end.
std::string json_line(const Json::Value& value);
// Parses text as JSON into out; false (and a reason) when it is not JSON.
bool parse_json(const std::string& text, Json::Value& out, std::string& reason);
// Writes rows under headers in columns padded to the widest cell.
void print_table(const std::vector<std::string>& headers,
                 const std::vector<std::vector<std::string>>& rows);

// The first 12 hex digits of an engine id, without "sha256:".
std::string short_id(const std::string& id);
// A byte count in decimal units, as the docker client shows sizes: "3.2 MB".
std::string human_bytes(uint64_t bytes);
// Reads a size as the docker command takes memory sizes: a number with an
// optional binary unit, "512", "64k", "1.5g", "256MiB", "2 GB" (k, m, g, t,
// p: powers of 1024, either case; "b", "ib" after it optional). False
// when it is none, or beyond 2^63 - 1 bytes.
bool parse_size(const std::string& text, int64_t& bytes);
// "2024-05-01 12:30:00" (UTC); "-" for not-a-date-time.
std::string human_time(const boost::posix_time::ptime& time);
// The time as the engine writes it; null for not-a-date-time and the
// other special values, which have no engine text.
Json::Value json_time(const boost::posix_time::ptime& time);

// Reads REPOSITORY[:TAG] or REPOSITORY@DIGEST into name, the tag "latest"
// when none is given; false when it is no image reference.
bool parse_reference(const std::string& text, Image::Name& name);

// The commands. Each gets its parsed arguments and returns the exit code.
int run_ps(const Arguments& arguments);
int run_create(const Arguments& arguments);
int run_start(const Arguments& arguments);
int run_stop(const Arguments& arguments);
int run_restart(const Arguments& arguments);
int run_kill(const Arguments& arguments);
int run_rm(const Arguments& arguments);
int run_rename(const Arguments& arguments);
int run_inspect(const Arguments& arguments);
int run_images(const Arguments& arguments);
int run_pull(const Arguments& arguments);
int run_tag(const Arguments& arguments);
int run_push(const Arguments& arguments);
int run_history(const Arguments& arguments);
int run_search(const Arguments& arguments);
int run_save(const Arguments& arguments);
int run_load(const Arguments& arguments);

int run_profile_ls(const Arguments& arguments);
int run_profile_show(const Arguments& arguments);
int run_profile_rm(const Arguments& arguments);

}  // namespace vazctl

#endif  // VAZIVEDEREZIV_TOOLS_VAZCTL_VAZCTL_H_
