#pragma once
// What `qzisp --sim N` and `qzisp-cli program --sim N` share: a throw-away
// copy of the profile, so the simulated chips' ports and the serial numbers
// they advance never reach the real one, and chips started for the
// document's model and protocol generation.
#include <string>

#include "sim/sim_fleet.h"

namespace qzisp {
class CQZISPDoc;
}

namespace qzisp::sim {

// Points QZISP_PROFILE at a copy of the profile in force (an empty profile
// when there is none yet) in a fresh temporary directory, for the life of
// the object; the directory goes with it.
class ThrowAwayProfile {
 public:
  ThrowAwayProfile() = default;
  ~ThrowAwayProfile();
  ThrowAwayProfile(const ThrowAwayProfile&) = delete;
  ThrowAwayProfile& operator=(const ThrowAwayProfile&) = delete;

  // false with the reason when the directory cannot be made or the profile
  // in force cannot be copied.
  bool Create(std::string& error);
  const std::string& Path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
  std::string previous_;
  bool hadPrevious_ = false;
};

// Starts count chips of the document's model and protocol generation at the
// model's line rate (ISP_V01 talks at a fixed 56000 baud).
bool StartChipsFor(SimFleet& fleet, const CQZISPDoc& doc, int count, std::string& error);

}  // namespace qzisp::sim
