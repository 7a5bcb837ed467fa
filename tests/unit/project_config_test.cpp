/*
 * Tests how a CQZISPDoc's per-model configuration moves to and from a Profile. Each test builds a
 * document for one model name through Doc and often first fills its record values with
 * FillRecordValues, so any value a load leaves untouched shows up as a mismatch. It then calls
 * LoadProfileConfig, LoadDefaultConfig or SaveProfileConfig against the fixture's profile and
 * reads the result back through the document or through the profile's own getters. The model name
 * is the profile section, so models saved into one profile keep separate records.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/common/profile.h"
#include "core/image/qzisp_doc.h"
#include "project_test_env.h"

namespace qzisp {
namespace {

using test::ProgramDirEnv;

class ProjectConfigTest : public ::testing::Test {
 protected:
  // Only ModelName is set; it picks the profile section that the load and save calls read and
  // write.
  std::unique_ptr<CQZISPDoc> Doc(const std::string& model) {
    auto doc = std::make_unique<CQZISPDoc>();
    doc->ModelName = model;
    return doc;
  }
  // Every value of the record set to something no default gives.
  static void FillRecordValues(CQZISPDoc& doc, std::uint8_t seed) {
    // With seed 0x40 the sixteen bytes become 0x40..0x4F, none of them zero, so a load that
    // skipped them would fail the zero checks that follow.
    for (unsigned i = 0; i < 16; ++i) doc.OptionImage[i] = static_cast<std::uint8_t>(seed + i);
    // Each byte is seed XOR its offset: with seed 0x40, byte 0x31 becomes 0x71 rather than the
    // default 1.
    for (unsigned o : {0x30u, 0x31u, 0x32u, 0x38u, 0x39u, 0x3Au})
      doc.OptionImage[o] = static_cast<std::uint8_t>(seed ^ o);
    // A negative SnStep and a nonzero IdStep, so both step defaults (0) are distinguishable from
    // what was here.
    doc.SnStep = -seed;
    doc.IdStep = seed * 3;
    doc.MovcSelectionMask = static_cast<std::uint16_t>(0x1200 + seed);
    doc.IapSelectionMask = static_cast<std::uint16_t>(0x3400 + seed);
    doc.IspVersionSetting = 2;
  }

  // env must stay declared before profile: members are initialised in declaration order, and
  // profile's initialiser calls env.ProfilePath().
  ProgramDirEnv env;
  Profile profile{env.ProfilePath()};
};

TEST_F(ProjectConfigTest, NeverConfiguredModelReadsTheRecordDefaults) {
  auto doc = Doc("M0");
  FillRecordValues(*doc, 0x40);
  // The profile has no M0 section, yet every filled value is overwritten: bytes 0x31 and 0x39 read
  // 1, both masks 8, ISP version 1.
  doc->LoadProfileConfig(profile);
  const std::uint8_t zeros[16] = {};
  EXPECT_EQ(std::memcmp(doc->OptionImage, zeros, 16), 0);
  EXPECT_EQ(doc->SnStep, 0);
  EXPECT_EQ(doc->IdStep, 0);
  EXPECT_EQ(doc->OptionImage[0x30], 0);
  EXPECT_EQ(doc->OptionImage[0x31], 1);
  EXPECT_EQ(doc->OptionImage[0x32], 0);
  EXPECT_EQ(doc->OptionImage[0x38], 0);
  EXPECT_EQ(doc->OptionImage[0x39], 1);
  EXPECT_EQ(doc->OptionImage[0x3A], 0);
  EXPECT_EQ(doc->MovcSelectionMask, 8);
  EXPECT_EQ(doc->IapSelectionMask, 8);
  EXPECT_EQ(doc->IspVersionSetting, 1);
}

TEST_F(ProjectConfigTest, DefaultsFromTheDescriptionAreStored) {
  struct Case {
    const char* model;
    std::uint8_t opt31, opt39;
    std::uint16_t iapRd, iapEw;
    std::int32_t isp;
  } cases[] = {
      {"M0", 1, 1, 0, 0, 2},  // nothing in the description: its defaults
      {"M17", 0, 2, 0x0F, 0x30, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    auto doc = Doc(c.model);
    FillRecordValues(*doc, 0x40);
    // Set before the load because LoadDefaultConfig stores it as the model's FileName, checked
    // below.
    doc->FilePath = "/tmp/fw.hex";
    doc->LoadDefaultConfig(profile);
    const std::uint8_t zeros[16] = {};
    EXPECT_EQ(std::memcmp(doc->OptionImage, zeros, 16), 0);
    EXPECT_EQ(doc->SnStep, 0);
    EXPECT_EQ(doc->IdStep, 0);
    EXPECT_EQ(doc->OptionImage[0x31], c.opt31);
    EXPECT_EQ(doc->OptionImage[0x39], c.opt39);
    EXPECT_EQ(doc->MovcSelectionMask, c.iapRd);
    EXPECT_EQ(doc->IapSelectionMask, c.iapEw);
    // For M0 the ISP version here is 2, while a never-configured record reads 1, so the two load
    // paths give different defaults.
    EXPECT_EQ(doc->IspVersionSetting, c.isp);

    // And they are the model's record from now on.
    auto again = Doc(c.model);
    // A fresh document reading the profile proves the defaults were written to the file, not only
    // set in memory.
    again->LoadProfileConfig(profile);
    EXPECT_EQ(again->OptionImage[0x39], c.opt39);
    EXPECT_EQ(again->MovcSelectionMask, c.iapRd);
    EXPECT_EQ(again->IspVersionSetting, c.isp);
    EXPECT_EQ(profile.GetString(c.model, "FileName", ""), "/tmp/fw.hex");
    EXPECT_EQ(profile.GetInt(c.model, "SaveConfig", 0), 1);
  }
}

TEST_F(ProjectConfigTest, KeyNamesAndOrder) {
  auto doc = Doc("M0");
  FillRecordValues(*doc, 0x10);
  doc->SaveConfig = 0;
  doc->FilePath = "fw.qzf";
  ASSERT_TRUE(doc->SaveProfileConfig(profile));
  std::vector<std::string> keys;
  // GetSection yields keys in file order, so this checks the order SaveProfileConfig writes: byte
  // 0x00 then 0x08, 0x01 then 0x09, and so on.
  for (const auto& [k, v] : profile.GetSection("M0")) keys.push_back(k);
  const std::vector<std::string> expected = {
      "SaveConfig",     "OPTION0_0X00",   "OPTION0_0X08", "OPTION0_0X01", "OPTION0_0X09",
      "OPTION0_0X02",   "OPTION0_0X0A",   "OPTION0_0X03", "OPTION0_0X0B", "OPTION0_0X04",
      "OPTION0_0X0C",   "OPTION0_0X05",   "OPTION0_0X0D", "OPTION0_0X06", "OPTION0_0X0E",
      "OPTION0_0X07",   "OPTION0_0X0F",   "SnStep",       "IdStep",       "OPTION0_0X30",
      "OPTION0_0X31",   "OPTION0_0X32",   "OPTION0_0X38", "OPTION0_0X39", "OPTION0_0X3A",
      "OPTION1_IAP_RD", "OPTION1_IAP_EW", "ISP_VER",      "FileName"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(profile.GetInt("M0", "SaveConfig", 1), 0);
  // Byte 0x0A was filled as seed + 10, that is 0x10 + 0x0A = 0x1A.
  EXPECT_EQ(profile.GetInt("M0", "OPTION0_0X0A", -1), 0x1A);
  EXPECT_EQ(profile.GetInt("M0", "SnStep", 0), -0x10);
  EXPECT_EQ(profile.GetString("M0", "FileName", ""), "fw.qzf");
}

TEST_F(ProjectConfigTest, ModelsKeepIndependentRecordsAndNegativeStepsSurvive) {
  auto a = Doc("M0");
  FillRecordValues(*a, 0x21);
  // SnStep at kMinStep must come back unchanged after a save and load.
  a->SnStep = kMinStep;
  ASSERT_TRUE(a->SaveProfileConfig(profile));
  auto b = Doc("MA");
  FillRecordValues(*b, 0x77);
  b->IspVersionSetting = 1;
  ASSERT_TRUE(b->SaveProfileConfig(profile));

  // Each model reloaded from its own section must match its saved document, so the second save did
  // not overwrite the first.
  for (auto* saved : {a.get(), b.get()}) {
    SCOPED_TRACE(saved->ModelName);
    auto doc = Doc(saved->ModelName);
    doc->LoadProfileConfig(profile);
    EXPECT_EQ(std::memcmp(doc->OptionImage, saved->OptionImage, 16), 0);
    for (unsigned o : {0x30u, 0x31u, 0x32u, 0x38u, 0x39u, 0x3Au})
      EXPECT_EQ(doc->OptionImage[o], saved->OptionImage[o]) << o;
    EXPECT_EQ(doc->SnStep, saved->SnStep);
    EXPECT_EQ(doc->IdStep, saved->IdStep);
    EXPECT_EQ(doc->MovcSelectionMask, saved->MovcSelectionMask);
    EXPECT_EQ(doc->IapSelectionMask, saved->IapSelectionMask);
    EXPECT_EQ(doc->IspVersionSetting, saved->IspVersionSetting);
  }
}

TEST_F(ProjectConfigTest, ValuesAreTakenAtTheirWidth) {
  // A lower-case section and key name, values wider than their fields, and a duplicate key written
  // after the first.
  ProgramDirEnv::WriteText(env.ProfilePath(),
                           "[m0]\noption0_0x00=0x1FF\nOPTION1_IAP_RD=0x12345\nSnStep=-7\n"
                           "OPTION0_0X00=5\n");
  Profile p(env.ProfilePath());
  auto doc = Doc("M0");
  doc->LoadProfileConfig(p);
  EXPECT_EQ(doc->OptionImage[0], 0xFF);  // names match without regard to case, first wins
  // 0x12345 kept to its 16-bit width is 0x2345, as 0x1FF kept to 8 bits is 0xFF.
  EXPECT_EQ(doc->MovcSelectionMask, 0x2345);
  EXPECT_EQ(doc->SnStep, -7);
}

}  // namespace
}  // namespace qzisp
