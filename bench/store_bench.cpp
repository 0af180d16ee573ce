// The profile store: save, load for reading and for writing, and the
// directory scans (list, id2name, name2id) over 10 to 10,000 profiles, in
// the bench copy's scratch profile folder (VAZB_PROFILES).
//
// Modes:
//   vazb_store --validate=FILE [benchmark flags]   checks, then Google Benchmark
//   vazb_store --driver=OP:PROFILES:N              N calls for callgrind
//   vazb_store --handover=FILE                     lock hand-over between two processes
//   vazb_store --saves=FILE[:SECONDS[:ROUNDS]]     saves from 1, 4 and 16 processes against
//                                                  write+fsync+rename (1 s, 5 rounds unless given)

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>
#include <json/writer.h>

#include "sample_profile.h"
#include "util.h"
#include "vazivedereziv/vazivedereziv.h"

namespace vazbench {
namespace {

const std::string kDir = VAZB_PROFILES;
const long kCounts[] = {10, 100, 1000, 10000};
const char kSaved[] = "vazb-saved";
const char kLocked[] = "vazb-lock";

long g_population = -1;

std::string profile_name(long n) {
  char name[32];
  std::snprintf(name, sizeof name, "vazb-p-%05ld", n);
  return name;
}

std::string profile_id(long n) { return sample_id(static_cast<unsigned long>(n)); }

// Empties the folder and writes count profile files (plus the two files the
// single-file benchmarks use) straight to disk, in the text the store writes.
void populate(long count) {
  if (g_population == count) return;
  mkdir(kDir.c_str(), 0755);
  if (DIR* dir = opendir(kDir.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      unlink((kDir + entry->d_name).c_str());
    }
    closedir(dir);
  }
  Json::StyledWriter writer;
  auto write = [&writer](const std::string& name, const std::string& id) {
    std::ofstream out(kDir + name + ".config");
    out << writer.write(sample_profile_file(name, id));
  };
  for (long n = 0; n < count; ++n) write(profile_name(n), profile_id(n));
  write(kSaved, profile_id(1000000));
  write(kLocked, profile_id(1000001));
  g_population = count;
}

// The operations, each one call; true when the result is right.
std::function<bool()> operation(const std::string& name, long count) {
  if (name == "save") {
    auto base = std::make_shared<Profile>(sample_profile(kSaved, profile_id(1000000)));
    return [base]() {
      Profile profile = *base;
      return profile.save();
    };
  }
  if (name == "load_read") {
    return []() {
      boost::shared_ptr<Profile> profile = Profile::load(kSaved, false);
      return profile && profile->name == kSaved;
    };
  }
  if (name == "load_write") {
    return []() {
      boost::shared_ptr<Profile> profile = Profile::load(kSaved, true);
      return profile && profile->name == kSaved && profile->locked_file;
    };
  }
  // The store's index has every profile's name and id; list(false) gives
  // the name once per key, so either count is accepted.
  const long middle = count / 2;
  const std::string name_in_middle = profile_name(middle);
  const std::string id_in_middle = profile_id(middle);
  const size_t files = static_cast<size_t>(count) + 2;
  if (name == "list") {
    return [files]() {
      const size_t size = Profile::list(false).size();
      return size == files || size == 2 * files;
    };
  }
  if (name == "id2name") {
    return [id_in_middle, name_in_middle]() {
      return Profile::id2name(id_in_middle) == name_in_middle;
    };
  }
  if (name == "name2id") {
    return [id_in_middle, name_in_middle]() {
      const std::string result = Profile::name2id(name_in_middle);
      return result == id_in_middle || result == name_in_middle;
    };
  }
  return []() { return false; };
}

const char* const kSingle[] = {"save", "load_read", "load_write"};
const char* const kScans[] = {"list", "id2name", "name2id"};

Json::Value validate() {
  Json::Value report(Json::objectValue);
  populate(kCounts[0]);
  for (const char* name : kSingle) report[name]["valid"] = operation(name, kCounts[0])();
  for (long count : kCounts) {
    populate(count);
    for (const char* name : kScans) {
      report[std::string(name) + "/" + std::to_string(count)]["valid"] = operation(name, count)();
    }
  }
  populate(kCounts[0]);
  report["list_size_10"] = static_cast<Json::UInt64>(Profile::list(false).size());
  report["list_keys_size_10"] = static_cast<Json::UInt64>(Profile::list(true).size());
  report["profile_file_bytes"] =
      static_cast<Json::UInt64>(read_file(kDir + profile_name(0) + ".config").size());
  return report;
}

void register_benchmarks(const Json::Value& checks) {
  for (const char* name : kSingle) {
    const bool valid = checks[name]["valid"].asBool();
    benchmark::RegisterBenchmark(name, [name, valid](benchmark::State& state) {
      populate(kCounts[0]);
      std::function<bool()> call = operation(name, kCounts[0]);
      if (!valid) {
        state.SkipWithError("the library's result was wrong or empty");
        return;
      }
      for (auto _ : state) benchmark::DoNotOptimize(call());
    })->Unit(benchmark::kMicrosecond);
  }
  for (long count : kCounts) {
    for (const char* name : kScans) {
      const std::string label = std::string(name) + "/" + std::to_string(count);
      const bool valid = checks[label]["valid"].asBool();
      benchmark::RegisterBenchmark(label.c_str(), [name, count, valid](benchmark::State& state) {
        populate(count);
        std::function<bool()> call = operation(name, count);
        if (!valid) {
          state.SkipWithError("the library's result was wrong or empty");
          return;
        }
        for (auto _ : state) benchmark::DoNotOptimize(call());
        state.counters["profiles"] = static_cast<double>(count);
      })->Unit(benchmark::kMicrosecond);
    }
  }
}

long long now_ns(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  return now.tv_sec * 1000000000ll + now.tv_nsec;
}

void sleep_ms(int ms) {
  timespec pause = {ms / 1000, (ms % 1000) * 1000000l};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

struct Acquired {
  long long at_ns;   // monotonic clock when load(name, true) returned
  long long cpu_ns;  // processor time the waiting process spent in it
  int ok;
};

// One process holds the profile's exclusive lock; the other waits for it in
// load(name, true). Measured: from the holder's release (the moment before
// it destroys its profile) to the waiter's load returning, and the waiter's
// processor time while it waited.
Json::Value handover(int hold_ms, int trials) {
  populate(kCounts[0]);
  int go[2];
  int done[2];
  if (pipe(go) != 0 || pipe(done) != 0) return Json::Value();
  const pid_t waiter = fork();
  if (waiter == 0) {
    // Only the holder writes "go": its close is the waiter's end of input.
    close(go[1]);
    close(done[0]);
    for (int trial = 0; trial < trials; ++trial) {
      char signal;
      if (read(go[0], &signal, 1) != 1) _exit(1);
      const long long cpu_before = now_ns(CLOCK_PROCESS_CPUTIME_ID);
      boost::shared_ptr<Profile> profile = Profile::load(kLocked, true);
      Acquired acquired;
      acquired.at_ns = now_ns(CLOCK_MONOTONIC);
      acquired.cpu_ns = now_ns(CLOCK_PROCESS_CPUTIME_ID) - cpu_before;
      acquired.ok = profile ? 1 : 0;
      if (write(done[1], &acquired, sizeof acquired) != sizeof acquired) _exit(1);
      profile.reset();
    }
    _exit(0);
  }
  close(go[0]);
  close(done[1]);
  Json::Value result(Json::objectValue);
  result["hold_ms"] = hold_ms;
  Json::Value& latencies = result["handover_us"];
  Json::Value& cpu = result["waiter_cpu_ms"];
  int failures = 0;
  for (int trial = 0; trial < trials; ++trial) {
    boost::shared_ptr<Profile> held = Profile::load(kLocked, true);
    if (!held) {
      ++failures;
      break;
    }
    if (write(go[1], "g", 1) != 1) break;
    sleep_ms(hold_ms);
    const long long released = now_ns(CLOCK_MONOTONIC);
    held.reset();
    Acquired acquired;
    if (read(done[0], &acquired, sizeof acquired) != sizeof acquired) break;
    if (!acquired.ok) {
      ++failures;
      break;
    }
    latencies.append((acquired.at_ns - released) / 1000.0);
    cpu.append(acquired.cpu_ns / 1e6);
  }
  close(go[1]);
  int status = 0;
  waitpid(waiter, &status, 0);
  close(done[0]);
  result["failures"] = failures;
  return result;
}

// ---------------------------------------------- saves from many processes

// What one process of a saves round does, over and over until the end: a
// save of its profile, or the floor of one, written straight to disk.
enum class SaveKind { library, floor };

std::string saves_name(bool one_name, int process) {
  return one_name ? std::string("vazb-one") : "vazb-own-" + std::to_string(process);
}

// The floor of one durable save: the same text written into a new file,
// fsynced, renamed over the name, and the folder fsynced (without which the
// rename may not outlive a power loss; the library's save does all four).
// No lock: processes renaming over one name race, which a save never may.
bool floor_save(const std::string& name, const std::string& text, int process, long round) {
  const std::string temp = kDir + ".vazb-floor-" + std::to_string(process) + "-" + std::to_string(round);
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  close(fd);
  if (!written || rename(temp.c_str(), (kDir + name + ".config").c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  const int folder = open(kDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = folder >= 0 && fsync(folder) == 0;
  if (folder >= 0) close(folder);
  return synced;
}

// processes processes save, on one name or each on its own, for seconds
// after they all stand ready; the saves per second of all of them together.
// Negative when a save failed.
double saves_round(SaveKind kind, int processes, bool one_name, double seconds) {
  populate(kCounts[0]);
  int ready[2];
  int go[2];
  int counts[2];
  if (pipe(ready) != 0 || pipe(go) != 0 || pipe(counts) != 0) return -1;
  std::vector<pid_t> children;
  for (int process = 0; process < processes; ++process) {
    const pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      close(go[1]);
      close(counts[0]);
      const std::string name = saves_name(one_name, process);
      Profile profile = sample_profile(name, profile_id(2000000 + process));
      const std::string text = Json::StyledWriter().write(profile.to_json());
      char byte = 'r';
      if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) _exit(1);
      const long long end = now_ns(CLOCK_MONOTONIC) + static_cast<long long>(seconds * 1e9);
      long done = 0;
      bool ok = true;
      while (ok && now_ns(CLOCK_MONOTONIC) < end) {
        if (kind == SaveKind::library) {
          Profile copy = profile;
          copy.cmd = std::to_string(done);
          ok = copy.save();
        } else {
          ok = floor_save(name, text, process, done);
        }
        if (ok) ++done;
      }
      if (!ok) done = -1;
      _exit(write(counts[1], &done, sizeof done) == sizeof done ? 0 : 1);
    }
    children.push_back(child);
  }
  close(ready[1]);
  close(go[0]);
  close(counts[1]);
  char byte;
  for (int process = 0; process < processes; ++process) {
    if (read(ready[0], &byte, 1) != 1) break;
  }
  const long long start = now_ns(CLOCK_MONOTONIC);
  // One byte per process: all start at once.
  const std::string bytes(static_cast<size_t>(processes), 'g');
  if (write(go[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return -1;
  long total = 0;
  bool failed = false;
  for (int process = 0; process < processes; ++process) {
    long done = 0;
    if (read(counts[0], &done, sizeof done) != sizeof done || done < 0) failed = true;
    total += done;
  }
  const double elapsed = static_cast<double>(now_ns(CLOCK_MONOTONIC) - start) / 1e9;
  for (const pid_t child : children) waitpid(child, nullptr, 0);
  close(ready[0]);
  close(go[1]);
  close(counts[0]);
  return failed ? -1 : static_cast<double>(total) / elapsed;
}

// Every row, in rounds: the library's saves from its processes, the
// floor's from as many processes (which on one name race instead of
// taking turns), and the floor of one plain loop (one process), each
// round's figures kept (the report takes medians of the ratios).
Json::Value saves(double seconds, int rounds) {
  // A folder of a few entries, as the rows say, made anew: the store's
  // benchmarks before filled this one with up to 10,000 profiles, and a
  // folder keeps every block it ever grew to.
  if (DIR* dir = opendir(kDir.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") unlink((kDir + name).c_str());
    }
    closedir(dir);
  }
  if (rmdir(kDir.c_str()) != 0 || mkdir(kDir.c_str(), 0755) != 0) return Json::Value(Json::nullValue);
  g_population = -1;
  Json::Value report(Json::arrayValue);
  for (const bool one_name : {true, false}) {
    for (const int processes : {1, 4, 16}) {
      Json::Value row(Json::objectValue);
      row["processes"] = processes;
      row["scope"] = one_name ? "one name" : "own names";
      for (int round = 0; round < rounds; ++round) {
        // The order turns every round, so no side always goes first.
        for (int step = 0; step < 3; ++step) {
          switch ((round + step) % 3) {
            case 0:
              row["library_per_s"].append(saves_round(SaveKind::library, processes, one_name, seconds));
              break;
            case 1:
              row["floor_per_s"].append(saves_round(SaveKind::floor, processes, one_name, seconds));
              break;
            default:
              row["loop_per_s"].append(saves_round(SaveKind::floor, 1, one_name, seconds));
              break;
          }
        }
      }
      report.append(row);
    }
  }
  return report;
}

}  // namespace
}  // namespace vazbench

int main(int argc, char** argv) {
  using namespace vazbench;
  const std::string validate_file = take_flag(argc, argv, "validate");
  const std::string driver = take_flag(argc, argv, "driver");
  const std::string handover_file = take_flag(argc, argv, "handover");
  const std::string saves_file = take_flag(argc, argv, "saves");

  if (!driver.empty()) {
    const size_t first = driver.find(':');
    const size_t second = driver.find(':', first + 1);
    const std::string name = driver.substr(0, first);
    const long count = std::atol(driver.c_str() + first + 1);
    populate(count);
    return drive(operation(name, count), std::atol(driver.c_str() + second + 1));
  }
  if (!saves_file.empty()) {
    // FILE, then the seconds per round and the rounds when given.
    std::string file = saves_file;
    double seconds = 1.0;
    int rounds = 5;
    const size_t first = file.find(':');
    if (first != std::string::npos) {
      const std::string timing = file.substr(first + 1);
      file.resize(first);
      seconds = std::atof(timing.c_str());
      const size_t second = timing.find(':');
      if (second != std::string::npos) rounds = std::atoi(timing.c_str() + second + 1);
    }
    return seconds > 0 && rounds > 0 && write_json(file, saves(seconds, rounds)) ? 0 : 1;
  }

  if (!handover_file.empty()) {
    Json::Value report(Json::arrayValue);
    for (int hold_ms : {1, 5, 20, 100}) report.append(handover(hold_ms, hold_ms >= 100 ? 15 : 30));
    return write_json(handover_file, report) ? 0 : 1;
  }

  const Json::Value checks = validate();
  if (!validate_file.empty()) write_json(validate_file, checks);
  register_benchmarks(checks);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
