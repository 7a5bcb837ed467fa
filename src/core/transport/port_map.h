#pragma once
// The port map: COM number -> device node. Operators, profiles and project
// scripts name ports by number ("COM7"), so the numbers stay and are mapped
// to the device nodes here.
//
// The last adapter scan sets it (USB serial adapters, then the ports listed
// by hand in the profile section "Ports", then the HID adapter); Serial::Open
// looks numbers up here. Profile sections:
//   [Ports]    COM<n>=<device path>  or  COM<n>=<device path>,adapter
//              (plain serial lines, simulated chips)
//   [PortIds]  <USB identity>=<n>   (keeps an adapter's number across
//              re-plugging; a new identity gets the lowest free number)
//
// Thread-safe: the UI thread rescans while workers open ports.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qzisp {

class IniText;
class Profile;

inline constexpr char kPortsSection[] = "Ports";
inline constexpr char kPortIdsSection[] = "PortIds";

struct PortEntry {
  std::uint32_t Port = 0;  // COM number, 1..1024
  std::string DevicePath;
  bool IsAdapter = false;  // understands the adapter command set

  bool operator==(const PortEntry&) const = default;
};

class PortMap {
 public:
  static PortMap& Instance();

  // Replaces the whole map. Entries keep their order; a number given twice
  // keeps its first entry.
  void Set(std::vector<PortEntry> entries);
  std::optional<PortEntry> Lookup(std::uint32_t port) const;
  std::vector<PortEntry> Entries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<PortEntry> entries_;
};

// One "Ports" line: key "COM<n>" (any case, n in 1..1024), value "<path>" or
// "<path>,adapter". nullopt for anything else, with the reason in *why.
std::optional<PortEntry> ParsePortsLine(const std::string& key, const std::string& value,
                                        std::string* why = nullptr);
// The key and value that ParsePortsLine reads back.
std::string PortsKey(std::uint32_t port);
std::string PortsValue(const PortEntry& entry);

// A "Ports" line that could not be used: its place among the section's lines
// (from 1), the line as written, and why.
struct PortsLineProblem {
  int Line = 0;
  std::string Text;
  std::string Reason;

  bool operator==(const PortsLineProblem&) const = default;
};

// The valid lines of the profile's "Ports" section in number order (the scan
// order); malformed lines are skipped, a number given twice keeps its first.
// Every skipped line is described in *problems when it is given.
// The readers that take a Profile read it once (Profile::Read) and answer
// from that; those that take its text answer from a profile already read.
std::vector<PortEntry> PortsFromProfile(const Profile& profile,
                                        std::vector<PortsLineProblem>* problems = nullptr);
std::vector<PortEntry> PortsFromProfile(const IniText& profile,
                                        std::vector<PortsLineProblem>* problems = nullptr);

// Every COM number the profile already gives away ("Ports" and "PortIds").
std::vector<std::uint32_t> UsedPortNumbers(const Profile& profile);
std::vector<std::uint32_t> UsedPortNumbers(const IniText& profile);

// The number recorded in "PortIds" for a USB identity (serial number, or the
// USB port path when there is none). A new identity, or one whose number is
// in `taken` (a port added by hand, another adapter found first), gets the
// lowest number from 1 that neither section uses nor `taken` holds, and the
// profile is corrected. 0 when no number is free.
std::uint32_t PortIdFor(Profile& profile, const std::string& identity,
                        const std::vector<std::uint32_t>& taken = {});
// The number "PortIds" records for the identity, valid or not there.
std::optional<std::uint32_t> RecordedPortId(const Profile& profile, const std::string& identity);
std::optional<std::uint32_t> RecordedPortId(const IniText& profile, const std::string& identity);

}  // namespace qzisp
