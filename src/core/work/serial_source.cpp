#include "core/work/serial_source.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/common/format.h"

namespace qzisp {

std::string SerialHex(const std::uint8_t* littleEndian8) {
  std::string s;
  for (int i = 7; i >= 0; --i) s += Format("%02X", littleEndian8[i]);
  return s;
}

bool ParseSerialHex(const std::string& text, std::uint8_t* littleEndian8) {
  if (text.empty() || text.size() > 16 ||
      text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return false;
  SetSerialValue(littleEndian8, std::stoull(text, nullptr, 16));
  return true;
}

std::string SerialHexOf(std::uint64_t value) {
  std::uint8_t b[8];
  SetSerialValue(b, value);
  return SerialHex(b);
}

std::uint64_t SerialAdvance(std::uint64_t value, std::int32_t step) {
  return value + static_cast<std::uint64_t>(static_cast<std::int64_t>(step));
}

std::uint64_t SerialValue(const std::uint8_t* littleEndian8) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | littleEndian8[i];
  return v;
}

void SetSerialValue(std::uint8_t* littleEndian8, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) littleEndian8[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t ProcessStartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  // The command name in parentheses may hold spaces: count fields after the
  // last ')'. The start time is field 22; field 3 follows the ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i)
    if (!(fields >> field)) return 0;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  return ec == std::errc() && end == field.data() + field.size() ? value : 0;
}

bool ProcessAlive(pid_t pid, std::uint64_t startTime) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  // A live pid with another start time is a new process that reused it.
  const std::uint64_t now = ProcessStartTime(pid);
  return startTime == 0 || now == 0 || now == startTime;
}

}  // namespace qzisp
