#ifndef VAZIVEDEREZIV_TOOLS_VAZCTL_ACTING_H_
#define VAZIVEDEREZIV_TOOLS_VAZCTL_ACTING_H_

#include <cstddef>
#include <string>

#include "vazctl.h"

// The commands that act inside containers and on images: exec and rmi
// (pull with a login lives beside pull).
namespace vazctl {

int run_exec(const Arguments& arguments);
int run_rmi(const Arguments& arguments);

// The keys that leave exec -it's session, as the docker command has them.
constexpr char kDefaultDetachKeys[] = "ctrl-p,ctrl-q";

// Reads text as the docker command reads --detach-keys: keys separated by
// ",", each one character ("a") or "ctrl-" with a letter or one of
// @ [ \ ] ^ _ ("ctrl-p,ctrl-q", "ctrl-@" for NUL), either case. keys gets
// the bytes they send; false when text is no such list.
bool parse_detach_keys(const std::string& text, std::string& keys);

// Watches the input of a session for the detach keys. Bytes that may begin
// them are held back until what follows shows whether they do; bytes that
// turn out not to are passed on, in order.
class DetachKeys {
 public:
  explicit DetachKeys(const std::string& keys);
  // Appends to out what of data goes on to the session; true once the keys
  // were typed (the rest of data is dropped).
  bool pass(const char* data, std::size_t size, std::string& out);
  // The bytes held back, for the end of the input.
  std::string release();

 private:
  std::string keys_;
  std::string held_;
};

}  // namespace vazctl

#endif  // VAZIVEDEREZIV_TOOLS_VAZCTL_ACTING_H_
