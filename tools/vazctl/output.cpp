/*
 * Turns values into the text that commands print, and reads JSON, sizes and container names back
 * from text. Printing goes to standard output, while the formatting helpers only return strings
 * for the caller to place. Sizes are not symmetrical: they are shown in steps of 1000 but read in
 * steps of 1024, so a printed size fed back in gives a different number. The parsers return false
 * on bad input, and callers must check that before using the result.
 */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/conversion.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <json/reader.h>
#include <json/writer.h>

#include "vazctl.h"

namespace vazctl {

void print_json(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  builder["emitUTF8"] = true;
  std::cout << Json::writeString(builder, value) << std::endl;
}

// An empty indentation makes the writer leave out line breaks, which keeps the value on one line;
// no newline is added at the end.
std::string json_line(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

bool parse_json(const std::string& text, Json::Value& out, std::string& reason) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // The reader throws instead of failing when nesting exceeds its limit.
  try {
    return reader->parse(text.data(), text.data() + text.size(), &out, &reason);
  } catch (const std::exception& exception) {
    reason = exception.what();
    return false;
  }
}

// Two passes: the first finds the widest cell of each column, the second prints. Widths count
// bytes, and exist only for the header columns, so a row should have no more cells than there are
// headers.
void print_table(const std::vector<std::string>& headers,
                 const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::string::size_type> widths;
  for (const std::string& header : headers) widths.push_back(header.size());
  for (const auto& row : rows) {
    for (std::size_t column = 0; column < row.size() && column < widths.size(); ++column) {
      widths[column] = std::max(widths[column], row[column].size());
    }
  }
  auto print_row = [&widths](const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t column = 0; column < cells.size(); ++column) {
      line += cells[column];
      // Three blanks separate columns, and the last cell gets none. With 12-character ids under
      // "NETWORK ID" (10), the header is padded by 12 - 10 + 3 = 5.
      if (column + 1 < cells.size()) line += std::string(widths[column] - cells[column].size() + 3, ' ');
    }
    std::cout << line << "\n";
  };
  print_row(headers);
  for (const auto& row : rows) print_row(row);
  std::cout.flush();
}

// An id shorter than 12 characters comes back whole, and an empty one stays empty.
std::string short_id(const std::string& id) {
  std::string digits = id.compare(0, 7, "sha256:") == 0 ? id.substr(7) : id;
  return digits.substr(0, 12);
}

std::string human_bytes(uint64_t bytes) {
  static const char* const units[] = {"B", "kB", "MB", "GB", "TB"};
  double amount = static_cast<double>(bytes);
  std::size_t unit = 0;
  // Stops at the last unit, so large amounts stay in TB: 1500000 becomes 1.5 after two steps, "1.5
  // MB", while 5000 TB remains "5000.0 TB".
  while (amount >= 1000.0 && unit + 1 < sizeof units / sizeof units[0]) {
    amount /= 1000.0;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", amount, units[unit]);
  }
  return text;
}

// Accepts a number, at most one blank and a unit in either case. "1.5g" splits into 1.5 and "g",
// which stands at index 2, so the factor is 1024^3 and the result 1610612736. bytes is written
// only on success.
bool parse_size(const std::string& text, int64_t& bytes) {
  std::size_t at = text.find_first_not_of("0123456789.");
  const std::string number = text.substr(0, at);
  // Refuses an empty number, ".5", "5." and "1.2.3", so strtod below sees only plain decimals.
  if (number.empty() || number[0] == '.' || number.back() == '.' || number.find('.') != number.rfind('.')) {
    return false;
  }
  std::string unit = at == std::string::npos ? std::string() : text.substr(at);
  if (!unit.empty() && unit[0] == ' ') unit.erase(0, 1);
  for (char& letter : unit) letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  static const std::string prefixes = "kmgtp";
  double factor = 1;
  std::size_t rest = 0;
  if (!unit.empty() && prefixes.find(unit[0]) != std::string::npos) {
    factor = std::pow(1024.0, static_cast<double>(prefixes.find(unit[0]) + 1));
    rest = 1;
  }
  const std::string suffix = unit.substr(rest);
  // "i" and "ib" count only after a prefix: "10kib" passes, "10ib" does not.
  if (!(suffix.empty() || suffix == "b" || (rest == 1 && (suffix == "i" || suffix == "ib")))) return false;
  const double amount = std::strtod(number.c_str(), nullptr) * factor;
  // 2^63: the first value an int64_t cannot hold.
  if (!(amount < 9223372036854775808.0)) return false;
  bytes = static_cast<int64_t>(amount);
  return true;
}

// Special values, such as not-a-date-time, have no calendar fields to format. Other times are
// printed as they stand, with no zone conversion.
std::string human_time(const boost::posix_time::ptime& time) {
  if (time.is_special()) return "-";
  std::tm fields = boost::posix_time::to_tm(time);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
  return text;
}

Json::Value json_time(const boost::posix_time::ptime& time) {
  if (time.is_special()) return Json::Value(Json::nullValue);
  return time_to_go(time);
}

bool check_container_name(const std::string& command, const std::string& text) {
  Outcome checking;
  if (Container::check_name(text, checking.record)) return true;
  usage_error(command, checking.record.message);
  return false;
}

}  // namespace vazctl
