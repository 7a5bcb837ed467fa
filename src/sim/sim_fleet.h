#pragma once
// SimFleet: N simulated chips on pseudo-terminals, and the "Ports" lines
// that let the program find them. Used by qzisp-sim, and by front ends and
// tests that run simulated chips in-process.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/transport/port_map.h"
#include "sim/sim_server.h"

namespace qzisp {
class Profile;
}

namespace qzisp::sim {

class SimFleet {
 public:
  SimFleet() = default;
  ~SimFleet() { Stop(); }
  SimFleet(const SimFleet&) = delete;
  SimFleet& operator=(const SimFleet&) = delete;

  // Starts count chips with the same configuration (after those already
  // started).
  bool Start(const ChipConfig& config, int count, std::uint32_t lineBaud, std::string& error);
  // Stops serving and removes the pseudo-terminals; the chips stay for
  // inspection until the fleet is destroyed or started again.
  void Stop();

  std::size_t Size() const { return servers_.size(); }
  SimServer& At(std::size_t i) { return *servers_.at(i); }
  std::vector<std::string> SlavePaths() const;
  // One adapter entry per chip, numbered by `numbers` in order.
  std::vector<PortEntry> Entries(const std::vector<std::uint32_t>& numbers) const;

 private:
  std::vector<std::unique_ptr<SimServer>> servers_;
};

// Writes one "COM<n>=<path>,adapter" line per path into the profile's
// "Ports" section, each at the lowest number the profile does not use yet.
// Returns the numbers (empty, with a message, when the profile cannot be
// written or the numbers run out).
std::vector<std::uint32_t> AddPortLines(Profile& profile, const std::vector<std::string>& paths,
                                        std::string& error);
// Removes the lines AddPortLines wrote, unless they were changed meanwhile.
bool RemovePortLines(Profile& profile, const std::vector<std::uint32_t>& numbers,
                     const std::vector<std::string>& paths);

}  // namespace qzisp::sim
