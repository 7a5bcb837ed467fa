#include "core/work/serial_source.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/common/format.h"
#include "core/common/ini_text.h"
#include "core/common/profile.h"

namespace qzisp {
namespace {

constexpr const char* kReservedPrefix = "SnReserved_";
constexpr const char* kReturnedPrefix = "SnReturned_";

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  return s.size() >= n && EqualsNoCase(std::string_view(s).substr(0, n), prefix);
}

std::string OptionKey(unsigned offset) { return Format("OPTION0_0X%02X", offset); }

SerialPair StoredNext(const IniText& ini, const std::string& model) {
  SerialPair p;
  for (unsigned i = 0; i < 8; ++i) {
    p.Sn[i] = static_cast<std::uint8_t>(ParseIniInt(ini.Get(model, OptionKey(i)).value_or("0")) & 0xFF);
    p.Id[i] = static_cast<std::uint8_t>(ParseIniInt(ini.Get(model, OptionKey(8 + i)).value_or("0")) & 0xFF);
  }
  return p;
}

void StoreNext(IniText& ini, const std::string& model, const SerialPair& p) {
  for (unsigned i = 0; i < 8; ++i) {
    ini.Set(model, OptionKey(i), std::to_string(p.Sn[i]));
    ini.Set(model, OptionKey(8 + i), std::to_string(p.Id[i]));
  }
}

SerialPair Advanced(const SerialPair& p, std::int32_t snStep, std::int32_t idStep) {
  SerialPair n = p;
  // Steps are signed and the sums wrap modulo 2^64, as on the chip.
  SetSerialValue(n.Sn, SerialValue(p.Sn) + static_cast<std::uint64_t>(static_cast<std::int64_t>(snStep)));
  SetSerialValue(n.Id, SerialValue(p.Id) + static_cast<std::uint64_t>(static_cast<std::int64_t>(idStep)));
  return n;
}

std::string PairText(const SerialPair& p) { return SerialHex(p.Sn) + " " + SerialHex(p.Id); }

// "<SN16> <ID16>[ <rest>]"; false when the text is not that.
bool ParsePairText(const std::string& text, SerialPair& p, std::string* rest = nullptr) {
  std::istringstream in(text);
  std::string sn, id;
  if (!(in >> sn >> id) || sn.size() != 16 || id.size() != 16) return false;
  if (!ParseSerialHex(sn, p.Sn) || !ParseSerialHex(id, p.Id)) return false;
  if (rest) {
    std::string r;
    in >> r;
    *rest = r;
  }
  return true;
}

std::string ReservedKey(pid_t pid, unsigned task) { return Format("%s%d_%u", kReservedPrefix, static_cast<int>(pid), task); }

std::string StoreError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

std::string SerialHex(const std::uint8_t* littleEndian8) {
  std::string s;
  for (int i = 7; i >= 0; --i) s += Format("%02X", littleEndian8[i]);
  return s;
}

bool ParseSerialHex(const std::string& text, std::uint8_t* littleEndian8) {
  if (text.empty() || text.size() > 16 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return false;
  SetSerialValue(littleEndian8, std::stoull(text, nullptr, 16));
  return true;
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
  try {
    return std::stoull(field);
  } catch (...) {
    return 0;
  }
}

bool ProcessAlive(pid_t pid, std::uint64_t startTime) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  // A live pid with another start time is a new process that reused it.
  const std::uint64_t now = ProcessStartTime(pid);
  return startTime == 0 || now == 0 || now == startTime;
}

ProfileSerialSource::ProfileSerialSource(std::string profilePath) : path_(std::move(profilePath)) {}

bool ProfileSerialSource::Reserve(const SerialRequest& request, Reservation& out, std::string& error) {
  const pid_t self = ::getpid();
  const std::uint64_t selfStart = ProcessStartTime(self);
  const std::string ownKey = ReservedKey(self, request.Task);
  Reservation r;
  Profile profile(path_);
  const bool stored = profile.Update([&](IniText& ini) {
    r = Reservation{};
    std::vector<std::string> retired;
    std::string returnedKey;
    for (const auto& [key, value] : ini.Entries(request.Model)) {
      if (StartsWithNoCase(key, kReturnedPrefix)) {
        SerialPair p;
        if (returnedKey.empty() && ParsePairText(value, p)) {
          returnedKey = key;
          r.Values = p;
        }
        continue;
      }
      if (!StartsWithNoCase(key, kReservedPrefix)) continue;
      int pid = 0;
      unsigned task = 0;
      if (std::sscanf(key.c_str() + std::strlen(kReservedPrefix), "%d_%u", &pid, &task) != 2) continue;
      SerialPair p;
      std::string start;
      const bool parsed = ParsePairText(value, p, &start);
      std::uint64_t startTime = 0;
      try {
        startTime = start.empty() ? 0 : std::stoull(start);
      } catch (...) {
      }
      // This task's own leftover is a commit that could not be stored: that
      // chip's outcome is as unknown as a dead process's.
      const bool own = EqualsNoCase(key, ownKey) && startTime == selfStart;
      if (!own && ProcessAlive(static_cast<pid_t>(pid), startTime)) continue;
      retired.push_back(key);
      if (parsed) r.Lost.push_back({p, Format("pid %d task %u", pid, task)});
    }
    for (const auto& key : retired) ini.Remove(request.Model, key);
    const SerialPair next = StoredNext(ini, request.Model);
    if (!returnedKey.empty()) {
      // Every copy of the number goes (a hand-edited profile may list it
      // twice), and one that is the series' next anyway is taken from there.
      std::vector<std::string> copies;
      for (const auto& [key, value] : ini.Entries(request.Model)) {
        SerialPair p;
        if (StartsWithNoCase(key, kReturnedPrefix) && ParsePairText(value, p) &&
            std::memcmp(p.Sn, r.Values.Sn, 8) == 0)
          copies.push_back(key);
      }
      for (const auto& key : copies) ini.Remove(request.Model, key);
      if (std::memcmp(r.Values.Sn, next.Sn, 8) == 0) returnedKey.clear();
    }
    if (!returnedKey.empty()) {
      r.Next = next;
    } else {
      r.Values = next;
      r.Next = Advanced(next, request.SnStep, request.IdStep);
      StoreNext(ini, request.Model, r.Next);
    }
    ini.Set(request.Model, ownKey, PairText(r.Values) + " " + std::to_string(selfStart));
    return true;
  });
  if (!stored) {
    error = StoreError("cannot store the serial number reservation in", path_);
    return false;
  }
  out = std::move(r);
  return true;
}

bool ProfileSerialSource::Commit(const SerialRequest& request, const Reservation&, const CycleRecord&,
                                 std::string& error) {
  const std::string key = ReservedKey(::getpid(), request.Task);
  Profile profile(path_);
  // The advance was stored with the reservation; the commit clears the mark.
  if (!profile.Update([&](IniText& ini) {
        ini.Remove(request.Model, key);
        return true;
      })) {
    error = StoreError("cannot store the serial number advance in", path_);
    return false;
  }
  return true;
}

void ProfileSerialSource::Release(const SerialRequest& request, const Reservation& reservation) {
  const std::string key = ReservedKey(::getpid(), request.Task);
  Profile profile(path_);
  // When it cannot be stored the reservation stays and is retired as lost by
  // a later reservation: a gap, recorded, never a duplicate.
  profile.Update([&](IniText& ini) {
    ini.Remove(request.Model, key);
    const SerialPair next = StoredNext(ini, request.Model);
    if (next == Advanced(reservation.Values, request.SnStep, request.IdStep)) {
      // Nobody reserved after this chip: take the number back.
      StoreNext(ini, request.Model, reservation.Values);
      return true;
    }
    unsigned n = 0;
    for (const auto& [k, v] : ini.Entries(request.Model)) {
      if (!StartsWithNoCase(k, kReturnedPrefix)) continue;
      unsigned m = 0;
      if (std::sscanf(k.c_str() + std::strlen(kReturnedPrefix), "%u", &m) == 1 && m >= n) n = m + 1;
    }
    ini.Set(request.Model, kReturnedPrefix + std::to_string(n), PairText(reservation.Values));
    return true;
  });
}

bool ProfileSerialSource::PeekNext(const std::string& model, SerialPair& out, std::string& error) {
  Profile profile(path_);
  const auto entries = profile.GetSection(model);
  IniText ini;
  for (const auto& [k, v] : entries) ini.Set(model, k, v);
  out = StoredNext(ini, model);
  (void)error;
  return true;
}

bool ProfileSerialSource::SetStart(const std::string& model, const std::uint8_t* sn, const std::uint8_t* id,
                                   std::string& error) {
  Profile profile(path_);
  bool refused = false;
  const bool stored = profile.Update([&](IniText& ini) {
    SerialPair next = StoredNext(ini, model);
    bool changed = false;
    const struct {
      const char* key;
      const std::uint8_t* start;
      std::uint8_t* next;
    } parts[] = {{"SnStart", sn, next.Sn}, {"IdStart", id, next.Id}};
    for (const auto& part : parts) {
      if (!part.start) continue;
      const std::string text = SerialHex(part.start);
      if (EqualsNoCase(ini.Get(model, part.key).value_or(""), text)) continue;
      ini.Set(model, part.key, text);
      std::memcpy(part.next, part.start, 8);
      changed = true;
    }
    if (!changed) {
      refused = true;
      return false;
    }
    StoreNext(ini, model, next);
    // Numbers given back in the old series do not belong to the new one.
    std::vector<std::string> returned;
    for (const auto& [k, v] : ini.Entries(model))
      if (StartsWithNoCase(k, kReturnedPrefix)) returned.push_back(k);
    for (const auto& k : returned) ini.Remove(model, k);
    return true;
  });
  if (!stored && !refused) {
    error = StoreError("cannot store the serial number start in", path_);
    return false;
  }
  return true;
}

}  // namespace qzisp
