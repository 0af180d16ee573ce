#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <utility>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "watch.h"

namespace vazctl {

namespace {

const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));

// Made before the handler is set; the handler only calls stop(), which is
// async-signal-safe.
StopHandle* interrupt_stop = nullptr;
volatile sig_atomic_t interrupts = 0;

extern "C" void on_interrupt(int) {
  if (interrupts++ > 0 || interrupt_stop == nullptr) _exit(kInterrupted);
  interrupt_stop->stop();
}

// The Unix time of fields read as local time.
bool local_to_utc(std::tm fields, std::time_t& utc) {
  fields.tm_isdst = -1;
  utc = std::mktime(&fields);
  return utc != static_cast<std::time_t>(-1);
}

// The last second Boost's times hold (9999-12-31 23:59:59 UTC). Beyond it,
// and before the epoch, a time does not convert; a count of seconds near
// 2^63 / 10^6 would overflow the microseconds inside Boost.
constexpr int64_t kLastSecond = 253402300799;

// time = the epoch + seconds + microseconds, when that is a time of the
// engine's (from 1970 to the end of 9999).
bool from_unix(int64_t seconds, int64_t microseconds, boost::posix_time::ptime& time) {
  if (seconds < 0 || seconds > kLastSecond) return false;
  time = kEpoch + boost::posix_time::seconds(static_cast<long>(seconds)) +
         boost::posix_time::microseconds(microseconds);
  return true;
}

}  // namespace

bool parse_duration(const std::string& text, boost::posix_time::time_duration& duration) {
  // The longer unit first where one begins with another ("ms" before "m").
  static const std::pair<const char*, double> units[] = {
      {"ns", 1e-9}, {"us", 1e-6}, {"\xc2\xb5s", 1e-6}, {"ms", 1e-3}, {"h", 3600}, {"m", 60}, {"s", 1}};
  // The longest duration the docker command takes (int64 nanoseconds).
  constexpr double kMaxSeconds = 9223372036.854775807;
  if (text.empty()) return false;
  double seconds = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t digits = text.find_first_not_of("0123456789.", at);
    const std::string number = text.substr(at, digits == std::string::npos ? std::string::npos : digits - at);
    // Digits, with at most one point that has digits on at least one side.
    if (number.empty() || number == "." || number.find('.') != number.rfind('.') || digits == std::string::npos) {
      return false;
    }
    at = digits;
    const std::pair<const char*, double>* unit = nullptr;
    for (const auto& candidate : units) {
      if (text.compare(at, std::char_traits<char>::length(candidate.first), candidate.first) == 0) {
        unit = &candidate;
        break;
      }
    }
    if (!unit) return false;
    at += std::char_traits<char>::length(unit->first);
    seconds += std::strtod(number.c_str(), nullptr) * unit->second;
    if (!(seconds <= kMaxSeconds)) return false;
  }
  duration = boost::posix_time::microseconds(static_cast<int64_t>(seconds * 1e6 + 0.5));
  return true;
}

bool parse_time(const std::string& text, boost::posix_time::ptime& time) {
  static const std::regex unix_seconds("^([0-9]+)(\\.([0-9]{1,9}))?$");
  static const std::regex rfc3339(
      "^([0-9]{4})-([0-9]{2})-([0-9]{2})(?:[Tt ]([0-9]{2}):([0-9]{2})(?::([0-9]{2})(\\.[0-9]{1,9})?)?"
      "([Zz]|[+-][0-9]{2}:[0-9]{2})?)?$");
  std::smatch match;
  if (std::regex_match(text, match, unix_seconds)) {
    // More digits than the last second has cannot be a time (and would not
    // fit the number they are read into).
    const std::string whole = match[1].str();
    if (whole.size() > 12) return false;
    std::string fraction = match[3].str();
    fraction.resize(6, '0');
    return from_unix(std::stoll(whole), std::stoll(fraction), time);
  }
  boost::posix_time::time_duration back;
  if (parse_duration(text, back)) {
    const boost::posix_time::ptime now = boost::posix_time::microsec_clock::universal_time();
    if (back > now - kEpoch) return false;
    time = now - back;
    return true;
  }
  if (!std::regex_match(text, match, rfc3339)) return false;
  std::tm fields = {};
  fields.tm_year = std::stoi(match[1].str()) - 1900;
  fields.tm_mon = std::stoi(match[2].str()) - 1;
  fields.tm_mday = std::stoi(match[3].str());
  if (match[4].matched) {
    fields.tm_hour = std::stoi(match[4].str());
    fields.tm_min = std::stoi(match[5].str());
    fields.tm_sec = match[6].matched ? std::stoi(match[6].str()) : 0;
  }
  if (fields.tm_mon > 11 || fields.tm_mday < 1 || fields.tm_mday > 31 || fields.tm_hour > 23 ||
      fields.tm_min > 59 || fields.tm_sec > 60) {
    return false;
  }
  std::time_t seconds = 0;
  const std::string zone = match[8].str();
  if (zone.empty()) {
    if (!local_to_utc(fields, seconds)) return false;
  } else {
    seconds = timegm(&fields);
    if (zone != "Z" && zone != "z") {
      const int offset = std::stoi(zone.substr(1, 2)) * 3600 + std::stoi(zone.substr(4, 2)) * 60;
      seconds -= zone[0] == '+' ? offset : -offset;
    }
  }
  std::string fraction = match[7].matched ? match[7].str().substr(1) : std::string();
  fraction.resize(6, '0');
  return from_unix(static_cast<int64_t>(seconds), std::stoll(fraction), time);
}

const StopHandle& stop_on_interrupt() {
  static StopHandle stop;
  interrupt_stop = &stop;
  struct sigaction action = {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  return stop;
}

bool interrupted() { return interrupt_stop != nullptr && interrupt_stop->stopped(); }

bool write_out(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

int report_stream(const std::string& subject, const DockerError& error) {
  // The library's one text for a stream the engine ended early: the engine
  // was reached and answered, so this is a failure of the command. Every
  // other code 0 (cannot reach, did not answer in time) is no reply.
  if (error.code == 0 && error.message == "the Docker Engine closed the stream before its end") {
    return fail(subject, error.message);
  }
  return report(subject, error);
}

}  // namespace vazctl
