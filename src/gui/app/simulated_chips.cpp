/*
 * Start brings the fleet up, lists its device paths as port lines in the profile and gives the
 * first tasks those ports. Stop halts the fleet and removes the lines again.
 */
#include "gui/app/simulated_chips.h"

#include <algorithm>

#include "core/common/format.h"
#include "core/common/profile.h"
#include "core/image/qzisp_doc.h"
#include "sim/sim_chip.h"

namespace qzisp::gui {

bool SimulatedChips::Start(int count, const CQZISPDoc& doc, Profile& profile, unsigned taskCount,
                           std::string& error) {
  if (!sim::StartChipsFor(fleet_, doc, count, error)) return false;
  paths_ = fleet_.SlavePaths();
  numbers_ = sim::AddPortLines(profile, paths_, error);
  if (numbers_.empty()) {
    fleet_.Stop();
    return false;
  }
  // Set before the task writes below, so that Stop still removes the port lines when one of those
  // writes fails.
  profile_ = &profile;
  // With taskCount 4 and 2 chips only ComPort0 and ComPort1 are written; the other tasks' entries
  // are left as they were.
  const unsigned assigned = std::min<unsigned>(taskCount, static_cast<unsigned>(numbers_.size()));
  for (unsigned i = 0; i < assigned; ++i)
    if (!profile.WriteInt("Settings", Format("ComPort%u", i), numbers_[i])) {
      error = ProfileWriteFailure(profile, doc.LangId);
      return false;
    }
  return true;
}

void SimulatedChips::Stop() {
  fleet_.Stop();
  if (!profile_) return;
  sim::RemovePortLines(*profile_, numbers_, paths_);
  profile_ = nullptr;
}

}  // namespace qzisp::gui
