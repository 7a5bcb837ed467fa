#include "sim/sim_session.h"

#include <stdlib.h>

#include <filesystem>

#include "core/common/profile.h"
#include "core/image/qzisp_doc.h"
#include "sim/sim_chip.h"

namespace qzisp::sim {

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
  // TMPDIR is honoured, so a test (or a line with a small /tmp) can say where.
  std::error_code tmpError;
  std::string tmpl = std::filesystem::temp_directory_path(tmpError).string() + "/qzisp-sim-XXXXXX";
  if (tmpError || !::mkdtemp(tmpl.data())) {
    error = "cannot create a temporary directory in " + tmpl.substr(0, tmpl.rfind('/'));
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

bool StartChipsFor(SimFleet& fleet, const CQZISPDoc& doc, int count, std::string& error) {
  ChipConfig config;
  std::uint32_t modelBaud = 0;
  doc.Read([&](const DocumentData& d) {
    config.Generation = d.IspVersionSetting == 1 ? 1 : 2;
    config.Model = d.ModelName;
    modelBaud = d.Settings.BaudRate;
  });
  ApplyModelDescription(config, doc.ProgramDir);
  return fleet.Start(config, count, config.Generation == 1 ? 56000 : modelBaud, error);
}

}  // namespace qzisp::sim
