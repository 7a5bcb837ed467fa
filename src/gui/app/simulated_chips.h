#pragma once
// `qzisp --sim N`: N simulated chips on pseudo-terminals, listed as ports,
// so the whole program can be tried without hardware.
//
// The run works on a throw-away copy of the profile: the chips' "Ports"
// lines, the rows' port choices and the serial numbers the simulated chips
// advance never reach the real profile.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim_fleet.h"
#include "sim/sim_session.h"

namespace qzisp {
class CQZISPDoc;
class Profile;
}  // namespace qzisp

namespace qzisp::gui {

class SimulatedChips {
 public:
  SimulatedChips() = default;
  ~SimulatedChips() { Stop(); }
  SimulatedChips(const SimulatedChips&) = delete;
  SimulatedChips& operator=(const SimulatedChips&) = delete;

  // Starts count chips of the document's model and protocol generation, at
  // the model's line rate, writes their "Ports" lines into the profile (at
  // numbers no other port uses) and gives the first tasks one chip each
  // ("ComPort%d"). false with a message when the chips cannot be started.
  bool Start(int count, const CQZISPDoc& doc, Profile& profile, unsigned taskCount,
             std::string& error);
  // Stops the chips and takes their "Ports" lines out of the profile again:
  // a restarted program keeps the profile and starts chips of its own, whose
  // lines must not pile up beside dead ones.
  void Stop();

  sim::SimFleet& Fleet() { return fleet_; }
  const std::vector<std::uint32_t>& Numbers() const { return numbers_; }

 private:
  sim::SimFleet fleet_;
  std::vector<std::uint32_t> numbers_;
  std::vector<std::string> paths_;
  Profile* profile_ = nullptr;
};

}  // namespace qzisp::gui
