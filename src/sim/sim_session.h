#pragma once
// What `qzisp --sim N` and `qzisp-cli program --sim N` share: a throw-away
// copy of the profile, so the simulated chips' ports and the serial numbers
// they advance never reach the real one, and chips started for the
// document's model and protocol generation.
#include <functional>
#include <string>

#include "sim/sim_fleet.h"

namespace qzisp {
class CQZISPDoc;
}

namespace qzisp::sim {

// The environment variable through which a restarting `qzisp --sim N` names
// its throw-away profile directory to the new process.
inline constexpr const char* kHandedOverProfileVariable = "QZISP_SIM_PROFILE_DIR";

// Points QZISP_PROFILE at a copy of the profile in force (an empty profile
// when there is none yet) in a fresh temporary directory, for the life of
// the object; the directory goes with it, unless it was handed over to a
// new process.
class ThrowAwayProfile {
 public:
  ThrowAwayProfile() = default;
  ~ThrowAwayProfile();
  ThrowAwayProfile(const ThrowAwayProfile&) = delete;
  ThrowAwayProfile& operator=(const ThrowAwayProfile&) = delete;

  // false with the reason when the directory cannot be made or the profile
  // in force cannot be copied.
  bool Create(std::string& error);
  // Takes over the directory kHandedOverProfileVariable names, as it is,
  // when it is one a ThrowAwayProfile of this user made (directly in the
  // temporary directory, named qzisp-sim-*, a real directory only its owner
  // may write to, holding a regular QZ-ISP.ini); anything else is left
  // alone and a fresh copy made (Create). The variable is cleared either
  // way, so it reaches no other child of this process.
  bool TakeOverOrCreate(std::string& error);

  // Hands the directory to the process `start` launches: for the launch the
  // environment is as it was before Create, plus kHandedOverProfileVariable
  // naming the directory; afterwards the variable is gone again. When start
  // reports success the directory stays for the new process; otherwise it is
  // removed at the end as usual. false when there is nothing to hand over or
  // start failed.
  bool HandOver(const std::function<bool()>& start);

  const std::string& Dir() const { return dir_; }
  const std::string& Path() const { return path_; }
  bool TookOver() const { return tookOver_; }
  // The directory named for take-over and why it was left alone; empty when
  // none was named or it was taken over.
  const std::string& NotTakenOver() const { return notTakenOver_; }

 private:
  void RememberProfileVariable();
  void RestoreProfileVariable() const;

  std::string dir_;
  std::string path_;
  std::string previous_;
  std::string notTakenOver_;
  bool hadPrevious_ = false;
  bool tookOver_ = false;
  bool handedOver_ = false;
};

// Whether dir is a throw-away profile directory this user may take over
// (see TakeOverOrCreate); the reason when not.
bool IsHandedOverProfileDir(const std::string& dir, std::string& reason);

// Starts count chips of the document's model and protocol generation at the
// model's line rate (ISP_V01 talks at a fixed 56000 baud).
bool StartChipsFor(SimFleet& fleet, const CQZISPDoc& doc, int count, std::string& error);

}  // namespace qzisp::sim
