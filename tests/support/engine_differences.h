#ifndef VAZIVEDEREZIV_TESTS_SUPPORT_ENGINE_DIFFERENCES_H_
#define VAZIVEDEREZIV_TESTS_SUPPORT_ENGINE_DIFFERENCES_H_

#include <string>
#include <vector>

namespace vaztest {

// One row of tests/support/engine_differences.tsv: a request that Docker and
// Podman answer differently.
struct EngineDifference {
  std::string key;
  std::string what;
  std::string docker;
  std::string podman;
  std::string handling;  // how the library and vazctl deal with it
};

// Every row of the table, in its order; aborts when the file cannot be read.
const std::vector<EngineDifference>& engine_differences();

// The answer of the engine under test (RealEngine::get()) for key, with
// every NAME replaced by name. Fails the current test and returns "" when the
// table has no such row.
std::string engine_answer(const std::string& key, const std::string& name = std::string());
// The same as it stands in a JSON error body (quotes escaped).
std::string engine_answer_in_json(const std::string& key, const std::string& name = std::string());
// The same as a status code (0 when it is not a number).
unsigned engine_status(const std::string& key);
// The code a DockerError record holds after that answer: the status, or
// untouched when the status is a success (2xx).
int recorded_code(const std::string& key, int untouched);
// True when the answer is "yes".
bool engine_does(const std::string& key);

// The table as the Markdown rows of docs/COMPATIBILITY.md.
std::string differences_markdown();

}  // namespace vaztest

#endif  // VAZIVEDEREZIV_TESTS_SUPPORT_ENGINE_DIFFERENCES_H_
