#include "core/transport/port_map.h"

#include <algorithm>
#include <cctype>

#include "core/common/ini_text.h"
#include "core/common/profile.h"

namespace qzisp {
namespace {

constexpr std::uint32_t kMaxPort = 1024;
constexpr char kAdapterSuffix[] = "adapter";

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Strict decimal 1..1024, nothing else in the text.
std::optional<std::uint32_t> ParsePortNumber(const std::string& digits) {
  if (digits.empty() || digits.size() > 4) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (n < 1 || n > kMaxPort) return std::nullopt;
  return n;
}

// INI keys cannot hold these; identities come from USB descriptors.
std::string IdentityKey(const std::string& identity) {
  std::string key = Trim(identity);
  for (char& c : key)
    if (c == '=' || c == ';' || c == '[' || c == ']' || static_cast<unsigned char>(c) < 0x20)
      c = '_';
  return key;
}

}  // namespace

PortMap& PortMap::Instance() {
  static PortMap map;
  return map;
}

void PortMap::Set(std::vector<PortEntry> entries) {
  std::vector<PortEntry> unique;
  for (auto& e : entries) {
    bool seen = std::any_of(unique.begin(), unique.end(),
                            [&](const PortEntry& u) { return u.Port == e.Port; });
    if (!seen) unique.push_back(std::move(e));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  entries_ = std::move(unique);
}

std::optional<PortEntry> PortMap::Lookup(std::uint32_t port) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& e : entries_)
    if (e.Port == port) return e;
  return std::nullopt;
}

std::vector<PortEntry> PortMap::Entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

std::optional<PortEntry> ParsePortsLine(const std::string& key, const std::string& value,
                                        std::string* why) {
  auto refuse = [why](std::string reason) -> std::optional<PortEntry> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  std::string k = Trim(key);
  std::optional<std::uint32_t> number;
  if (k.size() >= 4 && EqualsNoCase(std::string_view(k).substr(0, 3), "COM"))
    number = ParsePortNumber(k.substr(3));
  if (!number) return refuse("\"" + k + "\" is not a port name COM1 to COM1024");

  PortEntry entry;
  entry.Port = *number;
  std::string v = Trim(value);
  auto comma = v.rfind(',');
  if (comma != std::string::npos) {
    if (!EqualsNoCase(Trim(v.substr(comma + 1)), kAdapterSuffix))
      return refuse("only \",adapter\" may follow the device path");
    entry.IsAdapter = true;
    v = Trim(v.substr(0, comma));
  }
  if (v.empty()) return refuse("no device path");
  entry.DevicePath = v;
  return entry;
}

std::string PortsKey(std::uint32_t port) {
  return "COM" + std::to_string(port);
}

std::string PortsValue(const PortEntry& entry) {
  return entry.IsAdapter ? entry.DevicePath + "," + kAdapterSuffix : entry.DevicePath;
}

std::vector<PortEntry> PortsFromProfile(const Profile& profile,
                                        std::vector<PortsLineProblem>* problems) {
  return PortsFromProfile(profile.Read(), problems);
}

std::vector<PortEntry> PortsFromProfile(const IniText& profile,
                                        std::vector<PortsLineProblem>* problems) {
  std::vector<PortEntry> out;
  int line = 0;
  for (const auto& [key, value] : profile.Entries(kPortsSection)) {
    ++line;
    std::string why;
    auto e = ParsePortsLine(key, value, &why);
    if (e && std::any_of(out.begin(), out.end(),
                         [&](const PortEntry& o) { return o.Port == e->Port; })) {
      why = PortsKey(e->Port) + " is given on an earlier line, which is kept";
      e.reset();
    }
    if (e)
      out.push_back(std::move(*e));
    else if (problems)
      problems->push_back({line, key + "=" + value, why});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const PortEntry& a, const PortEntry& b) { return a.Port < b.Port; });
  return out;
}

std::vector<std::uint32_t> UsedPortNumbers(const Profile& profile) {
  return UsedPortNumbers(profile.Read());
}

std::vector<std::uint32_t> UsedPortNumbers(const IniText& profile) {
  std::vector<std::uint32_t> used;
  for (const auto& e : PortsFromProfile(profile)) used.push_back(e.Port);
  for (const auto& [key, value] : profile.Entries(kPortIdsSection))
    if (auto n = ParsePortNumber(Trim(value))) used.push_back(*n);
  return used;
}

std::optional<std::uint32_t> RecordedPortId(const Profile& profile, const std::string& identity) {
  return RecordedPortId(profile.Read(), identity);
}

std::optional<std::uint32_t> RecordedPortId(const IniText& profile, const std::string& identity) {
  const std::string key = IdentityKey(identity);
  if (key.empty()) return std::nullopt;
  for (const auto& [k, v] : profile.Entries(kPortIdsSection))
    if (EqualsNoCase(Trim(k), key))
      if (auto n = ParsePortNumber(Trim(v))) return n;
  return std::nullopt;
}

std::uint32_t PortIdFor(Profile& profile, const std::string& identity,
                        const std::vector<std::uint32_t>& taken) {
  const std::string key = IdentityKey(identity);
  if (key.empty()) return 0;
  // The recorded number and the numbers in use from one state of the
  // profile, one read of it.
  const IniText now = profile.Read();
  // A number someone else holds is given up: one port, one number.
  if (auto n = RecordedPortId(now, identity))
    if (std::find(taken.begin(), taken.end(), *n) == taken.end()) return *n;

  std::vector<std::uint32_t> used = UsedPortNumbers(now);
  used.insert(used.end(), taken.begin(), taken.end());
  for (std::uint32_t n = 1; n <= kMaxPort; ++n) {
    if (std::find(used.begin(), used.end(), n) != used.end()) continue;
    // Unstored, the number holds for this run: the next scan gives the
    // adapter the lowest free number again, the same one while the profile
    // cannot be written. The desktop program says so at its next setting.
    [[maybe_unused]] const bool stored =
        profile.WriteString(kPortIdsSection, key, std::to_string(n));
    return n;
  }
  return 0;
}

}  // namespace qzisp
