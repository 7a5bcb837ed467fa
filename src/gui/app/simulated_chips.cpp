#include "gui/app/simulated_chips.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "core/common/format.h"
#include "core/common/profile.h"
#include "core/image/qzisp_doc.h"
#include "sim/sim_chip.h"

namespace qzisp::gui {

ThrowAwayProfile::~ThrowAwayProfile() {
  if (dir_.empty()) return;
  if (hadPrevious_)
    ::setenv("QZISP_PROFILE", previous_.c_str(), 1);
  else
    ::unsetenv("QZISP_PROFILE");
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

bool ThrowAwayProfile::Create(std::string& error) {
  char tmpl[] = "/tmp/qzisp-sim-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    error = "cannot create a temporary directory";
    return false;
  }
  dir_ = tmpl;
  path_ = dir_ + "/QZ-ISP.ini";
  if (const char* p = std::getenv("QZISP_PROFILE")) {
    hadPrevious_ = true;
    previous_ = p;
  }
  std::error_code ec;
  const std::string real = Profile::DefaultPath();
  if (std::filesystem::exists(real, ec)) std::filesystem::copy_file(real, path_, ec);
  if (ec) {
    error = "cannot copy the profile " + real + ": " + ec.message();
    return false;
  }
  ::setenv("QZISP_PROFILE", path_.c_str(), 1);
  return true;
}

bool SimulatedChips::Start(int count, const CQZISPDoc& doc, Profile& profile, unsigned taskCount,
                           std::string& error) {
  sim::ChipConfig config;
  config.Generation = doc.IspVersionSetting == 1 ? 1 : 2;
  config.Model = doc.ModelName;
  sim::ApplyModelDescription(config, doc.ProgramDir);
  // ISP_V01 talks at a fixed 56000 baud; ISP_V02 at the model's rate.
  const std::uint32_t baud = config.Generation == 1 ? 56000 : doc.Settings.BaudRate;
  if (!fleet_.Start(config, count, baud, error)) return false;
  numbers_ = sim::AddPortLines(profile, fleet_.SlavePaths(), error);
  if (numbers_.empty()) {
    fleet_.Stop();
    return false;
  }
  const unsigned assigned = std::min<unsigned>(taskCount, static_cast<unsigned>(numbers_.size()));
  for (unsigned i = 0; i < assigned; ++i)
    profile.WriteInt("Settings", Format("ComPort%u", i), numbers_[i]);
  return true;
}

}  // namespace qzisp::gui
