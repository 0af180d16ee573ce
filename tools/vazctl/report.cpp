#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <vazivedereziv/vazivedereziv.h>

#include "vazctl.h"

namespace vazctl {

namespace {

// No HTTP status has this value, so a record still holding it was not
// written by the operation.
constexpr uint16_t kNotWritten = 0xffff;

// Set by usage_error. A command's own kUsage is not enough to tell: exec
// exits with its command's code, which may be 64 too.
bool usage_asked = false;

// Reason phrases for replies that carry no body, such as a 304.
std::string reason_phrase(uint16_t code) {
  static const std::map<uint16_t, std::string> phrases = {
      {304, "Not Modified"}, {400, "Bad Request"}, {404, "Not Found"},
      {409, "Conflict"},     {500, "Internal Server Error"}};
  auto found = phrases.find(code);
  return found == phrases.end() ? std::string() : found->second;
}

std::string trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  std::string::size_type first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

Outcome::Outcome() { record.code = kNotWritten; }

bool Outcome::failed() const { return record.code != kNotWritten; }

std::string engine_message(const std::string& body) {
  Json::Value document;
  std::string reason;
  if (parse_json(body, document, reason) && document.isObject()) {
    // Error replies carry "message"; errors inside a pull's progress stream
    // carry "error" and "errorDetail".
    if (document["message"].isString()) return trim(document["message"].asString());
    if (document["error"].isString()) return trim(document["error"].asString());
    const Json::Value& detail = document["errorDetail"];
    if (detail.isObject() && detail["message"].isString()) return trim(detail["message"].asString());
  }
  std::string text = trim(body);
  return trim(text.substr(0, text.find('\n')));
}

int report(const std::string& subject, const DockerError& error) {
  if (error.code == 0) {
    std::cerr << "vazctl: " << error.message << std::endl;
    return kUnreachable;
  }
  std::cerr << "vazctl: " << subject << ": " << error_text(error) << std::endl;
  return kFailed;
}

int for_each_operand(const std::vector<std::string>& operands,
                     const std::function<int(const std::string&)>& act) {
  int status = kOk;
  for (const std::string& operand : operands) {
    const int done = act(operand);
    if (done == kUnreachable) return kUnreachable;
    if (done != kOk) status = kFailed;
  }
  return status;
}

int fail(const std::string& subject, const std::string& text) {
  std::cerr << "vazctl: " << subject << ": " << text << std::endl;
  return kFailed;
}

int usage_error(const std::string& word, const std::string& text) {
  std::cerr << "vazctl: " << word << ": " << text << std::endl;
  usage_asked = true;
  return kUsage;
}

bool usage_due() { return usage_asked; }

bool engine_answers(std::string& why) {
  Outcome outcome;
  Container::list(outcome.record, true);
  if (outcome.failed() && outcome.record.code == 0) {
    why = outcome.record.message;
    return false;
  }
  return true;
}

std::string error_text(const DockerError& error) {
  if (error.code == 0) return error.message;
  std::string message = engine_message(error.message);
  if (message.empty()) message = reason_phrase(error.code);
  return std::to_string(error.code) + (message.empty() ? "" : " " + message);
}

}  // namespace vazctl
