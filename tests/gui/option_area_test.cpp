// The option area a chip gets does not depend on the front end: for the
// same profile and model, qzisp-cli programs byte for byte what the desktop
// program programs (code options, protection bytes, serial number, ID and
// code CRC). Each side programs its own simulated chip; the command line's
// runs in a qzisp-sim process that dumps its memory on exit.
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "core/image/qzisp_doc.h"
#include "gui/app/main_frame.h"
#include "gui/app/simulated_chips.h"
#include "gui/views/log_edit_view.h"
#include "gui/work/work_dlg.h"
#include "gui/work/work_form_view.h"
#include "gui_test_support.h"
#include "sim_process.h"

namespace qzisp::gui::test {
namespace {

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class OptionAreaTest : public GuiTest {
 protected:
  // The option area the desktop program programs into its simulated chip,
  // and the protocol generation it used.
  std::vector<std::uint8_t> ProgramWithTheDesktopProgram(const std::string& profileText, int& gen) {
    WriteFile(dir_ + "profile.ini", profileText);
    AppHooks hooks;
    hooks.restart = [] {};
    hooks.openUrl = [](const QUrl&) { return true; };
    hooks.askTaskCount = [](std::uint32_t, QWidget*) { return std::optional<unsigned>(); };
    hooks.prompt = &prompt_;
    app_ = std::make_unique<CQZISPApp>(hooks);
    app_->SetSimulatedChips(1);
    if (!app_->InitInstance(false)) return {};
    gen = app_->Doc().IspVersionSetting;
    if (!app_->Doc().OpenImageFile(Path("fw.hex"))) return {};
    CWorkFormView& panel = *app_->Views().WorkPanel();
    panel.Task(0)->DownloadButton()->click();
    // The row shows the end of the run after the task has ended.
    if (!WaitUntil([&panel] { return !panel.AnyBusy() && !panel.AnyRowRunning(); })) return {};
    if (panel.Task(0)->SuccessText()->text() != "1") {
      ADD_FAILURE() << app_->Views().LogView(0)->toPlainText().toStdString();
      return {};
    }
    std::vector<std::uint8_t> option = app_->Simulator()->Fleet().At(0).Memory().Option;
    app_.reset();
    return option;
  }

  // The same with qzisp-cli on a fresh copy of the profile.
  std::vector<std::uint8_t> ProgramWithTheCommandLine(const std::string& profileText,
                                                      const std::string& model, int gen) {
    const std::string profile = Path("cli.ini");
    WriteFile(profile, profileText);
    const std::string dumps = Path("dump");
    std::filesystem::create_directories(dumps);
    qzisp::test::SimProcess sim({"--profile", profile, "--count", "1", "--model", model, "--gen",
                                 std::to_string(gen), "--dump-dir", dumps});
    const std::string port = sim.Port();
    if (port.empty()) {
      ADD_FAILURE() << "qzisp-sim did not start";
      return {};
    }
    const std::string cmd = std::string(QZISP_BIN_DIR) + "/qzisp-cli program " + Path("fw.hex") +
                            " --profile " + profile + " --port " + port + " >" + Path("cli.out") +
                            " 2>&1";
    const int status = std::system(cmd.c_str());
    if (status != 0) {
      std::ifstream in(Path("cli.out"));
      ADD_FAILURE() << cmd << "\n" << std::string(std::istreambuf_iterator<char>(in), {});
      return {};
    }
    if (!sim.Finish()) {
      ADD_FAILURE() << "qzisp-sim did not stop cleanly";
      return {};
    }
    return ReadBytes(dumps + "/COM" + port + "-option.bin");
  }
};

TEST_F(OptionAreaTest, TheCommandLineProgramsWhatTheDesktopProgramPrograms) {
  WriteFile(Path("fw.hex"), kSampleHex);
  struct Case {
    const char* model;
    const char* section;                           // the model's saved configuration
    std::map<std::size_t, std::uint8_t> expected;  // bytes known beforehand
  };
  const Case cases[] = {
      // The 16-group layout with MOVC groups 0-1 and IAP groups 0, 1 and 3.
      {"QZ17F364",
       "SaveConfig=1\nISP_VER=2\nOPTION1_IAP_RD=3\nOPTION1_IAP_EW=11\n",
       {{0x80, 0x03},
        {0x81, 0xFC},
        {0x82, 0},
        {0x83, 0},
        {0x90, 0xFF},
        {0x91, 0x00},
        {0x92, 0xF0},
        {0x93, 0x0F},
        {0x94, 0},
        {0x9F, 0}}},
      // No masks saved: their stored defaults (group 3 both ways).
      {"QZ52R710T4", "SaveConfig=1\nISP_VER=2\n", {{0x88, 0x88}, {0x80, 0}}},
      // The same through the older protocol generation.
      {"QZ52R710T4", "SaveConfig=1\n", {}},
      // The 8-group layout, code options and a serial series.
      {"QZ18F332",
       "SaveConfig=1\nISP_VER=2\nOPTION1_IAP_RD=0x81\nOPTION1_IAP_EW=0x42\nOPTION0_0X39=5\n"
       "OPTION0_0X3A=1\nOPTION0_0X00=0x34\nOPTION0_0X01=0x12\nOPTION0_0X08=7\nSnStep=1\n",
       {{0x80, 0x81}, {0x81, 0x42}, {0x00, 0x34}, {0x01, 0x12}, {0x08, 7}}},
      // A model never configured: its description's defaults.
      {"QZ51V108", "", {{0x88, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    std::string text = std::string("[Settings]\nMCU=") + c.model + "\n";
    if (*c.section) text += std::string("[") + c.model + "]\n" + c.section;
    int gen = 0;
    const std::vector<std::uint8_t> desktop = ProgramWithTheDesktopProgram(text, gen);
    ASSERT_GE(desktop.size(), 0x100u);
    const std::vector<std::uint8_t> cli = ProgramWithTheCommandLine(text, c.model, gen);
    ASSERT_GE(cli.size(), 0x100u);
    for (const auto& [address, value] : c.expected)
      EXPECT_EQ(desktop[address], value) << std::hex << "0x" << address;
    for (std::size_t a = 0; a < 0x100; ++a)
      EXPECT_EQ(cli[a], desktop[a]) << std::hex << "option byte 0x" << a;
  }
}

}  // namespace
}  // namespace qzisp::gui::test
