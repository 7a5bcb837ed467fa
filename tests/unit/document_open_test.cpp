// An open is all or nothing: a file that cannot be opened whole leaves the
// document, and what the views show, exactly as the last good open left it.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/common/profile.h"
#include "core/common/prompt.h"
#include "core/common/string_table.h"
#include "core/image/code_view_text.h"
#include "core/image/document_events.h"
#include "core/image/option_layout.h"
#include "core/image/qzisp_doc.h"
#include "project_test_env.h"

namespace qzisp {
namespace {

using test::ProgramDirEnv;

// Counts every notification; a failed open must leave the count at zero, and a successful one must
// raise it.
struct CountingEvents : DocumentEvents {
  int notices = 0;
  void Refresh() override { ++notices; }
  void Reinitialise() override { ++notices; }
  void OptionLoad() override { ++notices; }
  void TitleChanged() override { ++notices; }
};

// Everything an open may change, in a form that compares as a whole.
struct Observed {
  std::vector<std::uint8_t> code, option, eeprom, record;
  std::uint32_t eepromLength, romSize, codeLength;
  std::int32_t snStep, idStep, ispVersion;
  std::string erase, burn, filePath, model, snText, idText, viewText;
  bool operator==(const Observed&) const = default;
};

// Copies the fixed-size images and the raw record bytes whole and renders the code view, so that a
// change anywhere, even one only the view shows, breaks equality.
Observed Observe(const CQZISPDoc& d) {
  return {{d.CodeImage, d.CodeImage + kCodeImageSize},
          {d.OptionImage, d.OptionImage + kOptionImageSize},
          {d.EepromData, d.EepromData + kEepromDataSize},
          {d.Record.Bytes(), d.Record.Bytes() + sizeof d.Record},
          d.EepromDataLength,
          d.RomSize,
          d.CodeLength,
          d.SnStep,
          d.IdStep,
          d.IspVersionSetting,
          std::string(reinterpret_cast<const char*>(d.ErasePages), 8),
          std::string(reinterpret_cast<const char*>(d.BurnPages), 8),
          d.FilePath,
          d.ModelName,
          d.SnText,
          d.IdText,
          BuildCodeViewText(d, true)};
}

// Every byte has its low bit set, so it is never zero: with seed 13, byte 0 is 7 and byte 1 is 20
// | 1 = 21.
std::string Pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * seed + 7) | 1);
  return s;
}

class DocumentOpenTest : public ::testing::Test {
 protected:
  void SetUp() override { SetStringLanguage(Language::English); }

  // A password-protected project of model M17 (not the document's model).
  std::string SaveLockedProject(const std::string& path) {
    RecordingPrompt prompt;
    CQZISPDoc saved;
    saved.SetPrompt(&prompt);
    saved.LangId = kLangEnglish;
    EXPECT_TRUE(saved.SelectModel("M17", profile_));
    ProgramDirEnv::WriteText(env.Temp("m17.bin"), Pattern(0x900, 13));
    EXPECT_TRUE(saved.OpenImageFile(env.Temp("m17.bin")));
    // The values set here are the ones the final open checks come back: IspVersion 1, step 5, and
    // a serial number whose last byte is 0xC8.
    saved.Record.IspVersion = 1;
    saved.SetStep(false, 5);
    saved.SetSerialText(false, "00000000000000C8");
    const std::uint8_t chipPassword[4] = {0xA1, 0xA2, 0xA3, 0xA4};
    saved.SetOptionBytes(option::kChipPassword, chipPassword, 4);
    const std::uint8_t password[4] = {0x12, 0x34, 0xAB, 0xCD};
    // These four bytes are the password that the prompt answers as the hex text "1234abcd"; the
    // wrong answer "1234abce" differs only in its last digit.
    std::memcpy(saved.ProjectPassword, password, 4);
    saved.PrepareRecordForSave();
    EXPECT_TRUE(saved.WriteProject(path));
    return ProgramDirEnv::ReadText(path);
  }

  ProgramDirEnv env;
  Profile profile_{env.ProfilePath()};
};

TEST_F(DocumentOpenTest, AFailedOpenLeavesEverythingAsTheLastGoodOne) {
  const std::string locked = env.Temp("locked.qzf");
  const std::string project = SaveLockedProject(locked);
  // Cut short in the key header, the record, the EEPROM section, the
  // option area and the code area.
  std::vector<std::string> cuts;
  // The offsets assume a 16-byte key header, a 512-byte record and a 256-byte EEPROM section; the
  // last cut drops the final 40 bytes, inside the code area.
  for (std::size_t at : {std::size_t{8}, std::size_t{16 + 100}, std::size_t{16 + 512 + 100},
                         std::size_t{16 + 512 + 256 + 100}, project.size() - 40}) {
    ASSERT_LT(at, project.size());
    cuts.push_back(env.Temp("cut-" + std::to_string(at) + ".qzf"));
    ProgramDirEnv::WriteText(cuts.back(), project.substr(0, at));
  }
  // Its first data line is one the HEX reader refuses, so that open fails with a message.
  ProgramDirEnv::WriteText(env.Temp("bad.hex"), ":0300000001020399\n:00000001FF\n");

  struct Case {
    const char* what;
    std::string path;
    std::optional<std::string> password;
    bool says;  // whether the failure has a message of its own
  };
  const std::vector<Case> cases = {
      {"wrong password", locked, "1234abce", true},
      {"cancelled password", locked, std::nullopt, false},
      {"cut in the key header", cuts[0], "1234abcd", true},
      {"cut in the record", cuts[1], "1234abcd", true},
      {"cut in the EEPROM section", cuts[2], "1234abcd", true},
      {"cut in the option area", cuts[3], "1234abcd", true},
      {"cut in the code area", cuts[4], "1234abcd", true},
      {"HEX with a bad line", env.Temp("bad.hex"), std::nullopt, true},
      {"missing HEX", env.Temp("missing.hex"), std::nullopt, false},
      {"missing BIN", env.Temp("missing.bin"), std::nullopt, false},
      {"missing project", env.Temp("missing.qzf"), std::nullopt, false},
  };

  RecordingPrompt prompt;
  CountingEvents events;
  CQZISPDoc doc;
  doc.SetPrompt(&prompt);
  doc.SetEvents(&events);
  doc.LangId = kLangEnglish;
  // The last good open: model M0, a BIN image, EEPROM data, serial numbers, steps and an erase
  // page map, all of which a failed open must leave alone.
  ASSERT_TRUE(doc.SelectModel("M0", profile_));
  ProgramDirEnv::WriteText(env.Temp("good.bin"), Pattern(0xA00, 31));
  ASSERT_TRUE(doc.OpenImageFile(env.Temp("good.bin")));
  ProgramDirEnv::WriteText(env.Temp("ee.bin"), Pattern(40, 3));
  ASSERT_TRUE(doc.ReadEepromFile(env.Temp("ee.bin")));
  doc.SetSerialNumbers("0000000000000502", "00000000000000A1");
  doc.SetStep(false, 3);
  doc.SetStep(true, -2);
  const std::uint8_t erase[8] = {0x01, 0, 0, 0, 0, 0, 0, 0};
  doc.SetPageMap(true, erase);
  const Observed before = Observe(doc);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // nullopt answers the password prompt with a cancel, which fails without a message of its own.
    prompt.passwordAnswer = c.password;
    prompt.messages.clear();
    events.notices = 0;
    EXPECT_FALSE(doc.OpenImageFile(c.path));
    if (c.says) {
      EXPECT_FALSE(prompt.messages.empty());
    }
    EXPECT_TRUE(Observe(doc) == before);
    // Not even a refresh may fire, since the views must still show the last good open.
    EXPECT_EQ(events.notices, 0);
  }

  // The right password opens it, and the project brings its own model,
  // protocol generation, serial number and step along.
  prompt.passwordAnswer = "1234abcd";
  ASSERT_TRUE(doc.OpenImageFile(locked));
  EXPECT_GT(events.notices, 0);
  EXPECT_EQ(doc.ModelName, "M17");
  // RomSize follows the loaded model, M17.
  EXPECT_EQ(doc.RomSize, 0x4000u);
  EXPECT_EQ(doc.IspVersionSetting, 1);
  EXPECT_EQ(doc.SnStep, 5);
  // The serial number's last byte, 0xC8, sits at the option image's serial-number offset.
  EXPECT_EQ(doc.OptionImage[option::kSerialNumber], 0xC8);
  EXPECT_EQ(doc.OptionImage[option::kChipPassword], 0xA1);
}

}  // namespace
}  // namespace qzisp
