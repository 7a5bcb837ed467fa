// Hostile names and values, as an attacker or an unlucky user would bring
// them: whatever enters the profile, the file keeps its sections and keys;
// whatever reaches a terminal is escaped; a model description that
// contradicts itself is refused before it can cost code.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/common/format.h"
#include "core/common/ini_text.h"
#include "core/common/profile.h"
#include "core/common/prompt.h"
#include "core/common/string_table.h"
#include "core/image/qzisp_doc.h"
#include "test_support.h"

namespace qzisp {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;
using Structure = std::vector<std::pair<std::string, Entries>>;

// Every section with its keys and values, in file order, as a reader sees it.
Structure StructureOf(const std::string& path) {
  Structure out;
  const IniText ini = IniText::Parse(test::ReadFile(path));
  for (const auto& s : ini.Sections()) out.emplace_back(s.name, s.entries);
  return out;
}

const char* const kProfileText =
    "[Settings]\nMCU=M\nMAX_WORK=2\nLANGID=2052\n[M]\nSaveConfig=1\nSnStep=1\n";

class HostileInputTest : public test::ProgramDirTest {
 protected:
  void SetUp() override {
    ProgramDirTest::SetUp();
    SetStringLanguage(Language::English);
    WriteModel("M", "[Flash]\nSize=0x4000\n[ROM]\nSize=0x3000\n");
    test::WriteFile(Path("profile.ini"), kProfileText);
    doc.ProgramDir = dir_;
    doc.LangId = kLangEnglish;
    doc.ModelName = "M";
    doc.LoadModelSettings();
    doc.SetPrompt(&prompt);
    profile.emplace(Path("profile.ini"));
  }

  CQZISPDoc doc;
  RecordingPrompt prompt;
  std::optional<Profile> profile;
};

// A value is either refused, leaving the file as it was byte for byte, or
// stored so that it reads back exactly; either way no other key changes.
TEST_F(HostileInputTest, ProfileValuesNeverChangeTheFilesStructure) {
  struct Case {
    const char* what;
    std::string value;
    bool stored;
  } cases[] = {
      {"injected section", "fw\n[Settings]\nMAX_WORK=40\nLANGID=1033\nx.hex", false},
      {"carriage return", "a\rLANGID=1033", false},
      {"NUL", std::string("a\0b", 3), false},
      {"escape sequence", "\x1b]0;owned\x07", false},
      {"closing bracket", "X]Y", true},
      {"equals sign", "a=b=c", true},
      {"section-like", "[Settings]", true},
      {"comment-like", ";not a comment", true},
      {"blanks at both ends", "  padded\t", true},
      {"quoted", "\"quoted\"", true},
      {"tab inside", "a\tb", true},
      {"GBK bytes", "\xD6\xD0\xCE\xC4.hex", true},
      {"255 bytes", std::string(255, 'n'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteFile(Path("profile.ini"), kProfileText);
    Structure expected = StructureOf(Path("profile.ini"));
    const bool written = profile->WriteString("M", "FileName", c.value);
    EXPECT_EQ(written, c.stored);
    if (!c.stored) {
      EXPECT_EQ(test::ReadFile(Path("profile.ini")), kProfileText);
      continue;
    }
    expected[1].second.emplace_back("FileName", c.value);
    EXPECT_EQ(StructureOf(Path("profile.ini")), expected);
    EXPECT_EQ(profile->GetString("M", "FileName", ""), c.value);
  }
}

TEST_F(HostileInputTest, SectionAndKeyNamesThatWouldBreakTheFileAreRefused) {
  const std::pair<std::string, std::string> names[] = {
      {"X]Y", "K"}, {"a\nb", "K"},          {"", "K"}, {" M", "K"}, {"M", "K=V"}, {"M", "[K"},
      {"M", ";K"},  {"M", "K\n[Settings]"}, {"M", ""},
  };
  for (const auto& [section, key] : names) {
    EXPECT_FALSE(profile->WriteString(section, key, "1")) << section << " / " << key;
    EXPECT_EQ(test::ReadFile(Path("profile.ini")), kProfileText) << section << " / " << key;
  }
  // A batch with one bad change writes none of them.
  EXPECT_FALSE(profile->Apply({{"M", "Good", "1"}, {"M", "Bad", "x\ny"}}));
  EXPECT_EQ(test::ReadFile(Path("profile.ini")), kProfileText);
}

// The model's record stores the file opened last: a name with a line break
// is refused when it is opened, every other name is stored as it is.
TEST_F(HostileInputTest, FileNamesReachTheRecordIntactOrNotAtAll) {
  const std::string accepted[] = {
      Path("a]b=c.hex"),
      Path("[Settings].hex"),
      Path("\xD6\xD0\xCE\xC4.hex"),
      Path(std::string(251, 'n') + ".hex"),
  };
  for (const auto& path : accepted) {
    test::WriteFile(path, ":0100000001FE\n");
    ASSERT_TRUE(doc.OpenImageFile(path)) << path;
    ASSERT_TRUE(doc.SaveProfileConfig(*profile));
    const Structure s = StructureOf(Path("profile.ini"));
    ASSERT_EQ(s.size(), 2u) << path;
    EXPECT_EQ(s[0].first, "Settings");
    EXPECT_EQ(s[1].first, "M");
    EXPECT_EQ(profile->GetString("M", "FileName", ""), path);
    EXPECT_EQ(profile->GetInt("Settings", "LANGID", 0), 2052);
  }

  const std::string hostile[] = {
      Path("fw\n[Settings]\nMAX_WORK=40\nLANGID=1033\nx.hex"),
      Path("fw\r.hex"),
      Path("\x1b]0;owned\x07.hex"),
  };
  const std::string before = test::ReadFile(Path("profile.ini"));
  const std::string lastGood = doc.FilePath;
  for (const auto& path : hostile) {
    test::WriteFile(path, ":0100000001FE\n");
    prompt.messages.clear();
    EXPECT_FALSE(doc.OpenImageFile(path));
    ASSERT_EQ(prompt.messages.size(), 1u);
    // The message names the file, with its control characters spelled out.
    EXPECT_NE(prompt.messages[0].find(EscapeControls(path)), std::string::npos)
        << prompt.messages[0];
    EXPECT_EQ(prompt.messages[0].find_first_of("\n\r\x1b\x07"), std::string::npos);
    EXPECT_EQ(doc.FilePath, lastGood);
  }
  ASSERT_TRUE(doc.SaveProfileConfig(*profile));
  EXPECT_EQ(test::ReadFile(Path("profile.ini")), before);
}

TEST_F(HostileInputTest, ModelNamesThatCannotNameASectionAreRefused) {
  for (const std::string model : {"X]Y", "A=B", "tab\tname"}) {
    WriteModel(model, "[Flash]\nSize=0x4000\n");
    prompt.messages.clear();
    EXPECT_FALSE(doc.SelectModel(model, *profile)) << model;
    EXPECT_EQ(doc.ModelName, "M");
    ASSERT_EQ(prompt.messages.size(), 1u) << model;
    EXPECT_NE(prompt.messages[0].find("MCU/" + model + ".dev"), std::string::npos)
        << prompt.messages[0];
  }
  EXPECT_EQ(test::ReadFile(Path("profile.ini")), kProfileText);
  // Nor can a record be stored under a name that would end its section.
  doc.ModelName = "X]Y";
  EXPECT_FALSE(doc.SaveProfileConfig(*profile));
  EXPECT_EQ(test::ReadFile(Path("profile.ini")), kProfileText);
}

TEST(EscapeControls, SpellsOutWhatWouldDriveATerminal) {
  struct Case {
    std::string in;
    bool keepLines;
    std::string out;
  } cases[] = {
      {"\x1b]0;title\x07", false, "\\x1B]0;title\\x07"},
      {"\x1b[2J\x1b[H", false, "\\x1B[2J\\x1B[H"},
      {"a\r\nb\tc", true, "a\nb\tc"},
      {"a\r\nb\tc", false, "a\\x0D\\x0Ab\\x09c"},
      {"lone\rCR", true, "lone\\x0DCR"},
      {std::string("nul\0x", 5), false, "nul\\x00x"},
      {"del\x7f", false, "del\\x7F"},
      {"csi\xc2\x9b"
       "2J",
       false, "csi\\u009B2J"},  // C1 control in UTF-8
      {"中文 \xc2\xa0 ok", false, "中文 \xc2\xa0 ok"},
      {"\xd6\xd0", false, "\xd6\xd0"},  // GBK bytes are no controls
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControls(c.in, c.keepLines), c.out) << c.out;
}

// Each shipped description passes the checks; each broken one is refused
// naming its file and the key at fault.
TEST_F(HostileInputTest, ContradictingDescriptionsAreRefused) {
  struct Case {
    const char* ini;
    const char* key;  // nullptr: usable
  } cases[] = {
      {"[Flash]\nSize=0x4000\n[ROM]\nSize=0x3000\n", nullptr},
      {"[Flash]\nSize=0x11000\n[ROM]\nSize=0x10000\n", nullptr},
      {"[Flash]\nSize=0x4000\n[ROM]\nSize=0x3001\n", "[ROM] Size"},
      {"[Flash]\nSize=0x4000\n[ROM]\nSize=0x4000\n", "[ROM] Size"},
      {"", "[Flash] Size"},
      {"[Flash]\nSize=0x1000\n[ROM]\nSize=0\n", "[Flash] Size"},
      {"[Flash]\nSize=0x20000\n[ROM]\nSize=0x3000\n", "[Flash] Size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    WriteModel("D", c.ini);
    const std::string problem = DescriptionProblem(dir_, "D", kLangEnglish);
    if (!c.key) {
      EXPECT_EQ(problem, "");
      continue;
    }
    EXPECT_NE(problem.find(Path("MCU/D.dev")), std::string::npos) << problem;
    EXPECT_NE(problem.find(c.key), std::string::npos) << problem;
    prompt.messages.clear();
    EXPECT_FALSE(doc.SelectModel("D", *profile));
    EXPECT_EQ(prompt.messages, std::vector<std::string>{problem});
  }
  for (const auto& e : std::filesystem::directory_iterator(QZISP_RESOURCES "/MCU"))
    EXPECT_EQ(DescriptionProblem(QZISP_RESOURCES "/", e.path().stem().string(), kLangEnglish), "")
        << e.path();
}

// Should a document hold code beyond its model's flash anyway, the save
// refuses instead of storing a shortened project with the CRC of the rest.
TEST_F(HostileInputTest, ProjectSaveNeverDropsCode) {
  WriteModel("Short", "[Flash]\nSize=0x4000\n[ROM]\nSize=0x4000\n");
  doc.ModelName = "Short";
  doc.LoadModelSettings();
  test::WriteFile(Path("fw.hex"), ":0138000001C6\n");  // one byte at 0x3800
  ASSERT_TRUE(doc.OpenImageFile(Path("fw.hex")));
  prompt.messages.clear();
  EXPECT_FALSE(doc.WriteProject(Path("out.qzf")));
  EXPECT_FALSE(std::filesystem::exists(Path("out.qzf")));
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_NE(prompt.messages[0].find("0x3801"), std::string::npos) << prompt.messages[0];
}

TEST_F(HostileInputTest, StepsBeyondWhatAProjectHoldsAreRefusedFromTheProfile) {
  struct Case {
    const char* sn;
    const char* id;
    std::int32_t snStep, idStep;
    std::size_t messages;
  } cases[] = {
      {"-65535", "65535", -65535, 65535, 0},
      {"-65536", "70000", 0, 0, 2},
      {"65536", "-1", 0, -1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sn);
    ASSERT_TRUE(profile->Apply({{"M", "SnStep", c.sn}, {"M", "IdStep", c.id}}));
    prompt.messages.clear();
    doc.LoadProfileConfig(*profile);
    EXPECT_EQ(doc.SnStep, c.snStep);
    EXPECT_EQ(doc.IdStep, c.idStep);
    ASSERT_EQ(prompt.messages.size(), c.messages);
    for (const auto& m : prompt.messages)
      EXPECT_NE(m.find("-65535..65535"), std::string::npos) << m;
  }

  // The extremes survive a project save and open.
  test::WriteFile(Path("fw.hex"), ":0100000001FE\n");
  ASSERT_TRUE(doc.OpenImageFile(Path("fw.hex")));
  doc.SnStep = kMinStep;
  doc.IdStep = kMaxStep;
  doc.Record.IspVersion = 2;  // as the save sets it
  doc.PrepareRecordForSave();
  ASSERT_TRUE(doc.WriteProject(Path("steps.qzf")));
  doc.SnStep = doc.IdStep = 0;
  ASSERT_TRUE(doc.OpenImageFile(Path("steps.qzf")));
  EXPECT_EQ(doc.SnStep, kMinStep);
  EXPECT_EQ(doc.IdStep, kMaxStep);
}

// Opens of every kind refuse what is no regular file at once, with the
// message of a file that cannot be opened.
TEST_F(HostileInputTest, FifosAndFoldersAreRefusedAtOnce) {
  ASSERT_EQ(::mkfifo(Path("fifo.hex").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(Path("fifo.bin").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(Path("fifo.qzf").c_str(), 0644), 0);
  std::filesystem::create_directories(Path("folder.hex"));
  const std::pair<std::string, unsigned> cases[] = {
      {Path("fifo.hex"), 64},
      {Path("fifo.bin"), 63},
      {Path("fifo.qzf"), 64},
      {Path("folder.hex"), 64},
  };
  for (const auto& [path, message] : cases) {
    prompt.messages.clear();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(doc.OpenImageFile(path)) << path;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << path;
    EXPECT_EQ(prompt.messages, std::vector<std::string>{LoadString(message)}) << path;
  }
  prompt.messages.clear();
  EXPECT_FALSE(doc.ReadEepromFile(Path("fifo.bin")));
  EXPECT_EQ(prompt.messages, std::vector<std::string>{LoadString(63)});

  // A name no reader takes is still only opened when it is a regular file.
  ASSERT_EQ(::mkfifo(Path("fifo.HEX").c_str(), 0644), 0);
  prompt.messages.clear();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(doc.OpenImageFile(Path("fifo.HEX")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_NE(prompt.messages[0].find(Path("fifo.HEX")), std::string::npos) << prompt.messages[0];
}

}  // namespace
}  // namespace qzisp
