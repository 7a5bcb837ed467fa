#include "core/common/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "core/common/ini_text.h"
#include "test_support.h"

namespace qzisp {
namespace {

class ProfileTest : public test::ProgramDirTest {};

TEST_F(ProfileTest, DefaultPathFollowsEnvironment) {
  EXPECT_EQ(Profile::DefaultPath(), Path("profile.ini"));
  ::unsetenv("QZISP_PROFILE");
  ::setenv("XDG_CONFIG_HOME", "/x/cfg", 1);
  EXPECT_EQ(Profile::DefaultPath(), "/x/cfg/TARVELIN/QZ-ISP.ini");
  ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(ProfileTest, WritesReadBackAndKeepOtherKeys) {
  Profile p(Path("sub/dir/QZ-ISP.ini"));  // the directory is created on the first write
  EXPECT_EQ(p.GetInt("Settings", "MAX_WORK", 1), 1);
  ASSERT_TRUE(p.WriteInt("Settings", "MAX_WORK", 8));
  ASSERT_TRUE(p.WriteString("Settings", "MCU", "QZ18F332"));
  ASSERT_TRUE(p.WriteInt("QZ18F332", "SnStep", -3));
  EXPECT_EQ(p.GetInt("settings", "max_work", 1), 8);
  EXPECT_EQ(p.GetString("Settings", "MCU", ""), "QZ18F332");
  EXPECT_EQ(p.GetInt("QZ18F332", "SnStep", 0), -3);
  ASSERT_TRUE(p.RemoveKey("Settings", "MCU"));
  EXPECT_EQ(p.GetString("Settings", "MCU", "none"), "none");
  EXPECT_EQ(p.GetInt("Settings", "MAX_WORK", 1), 8);
}

// Two writers (threads here, instances of the program in practice) each
// change their own keys: every key survives, none is lost to the other's
// read-modify-write.
// Writers reach the profile by its name, a symbolic link to it and a path
// through "..": one file, one lock.
TEST_F(ProfileTest, ConcurrentWritersLoseNoKey) {
  const std::string path = Path("QZ-ISP.ini");
  std::filesystem::create_directory(Path("sub"));
  std::filesystem::create_symlink(path, Path("link.ini"));
  const std::string spellings[] = {path, Path("link.ini"), Path("sub/../QZ-ISP.ini"), path};
  constexpr int kKeys = 40;
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      Profile p(spellings[w]);
      for (int k = 0; k < kKeys; ++k)
        EXPECT_TRUE(p.WriteInt("W" + std::to_string(w), "K" + std::to_string(k), w * 1000 + k));
    });
  }
  for (auto& t : writers) t.join();
  Profile p(path);
  for (int w = 0; w < 4; ++w)
    for (int k = 0; k < kKeys; ++k)
      ASSERT_EQ(p.GetInt("W" + std::to_string(w), "K" + std::to_string(k), -1), w * 1000 + k);
  // No temporary file is left beside the profile.
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_))
    if (e.path().filename().string().rfind("QZ-ISP.ini.tmp", 0) == 0) ++files;
  EXPECT_EQ(files, 0);
}

TEST_F(ProfileTest, PathThatCannotBeADirectoryReportsFailure) {
  test::WriteFile(Path("file"), "x");
  Profile p(Path("file/QZ-ISP.ini"));
  EXPECT_FALSE(p.WriteInt("Settings", "VOL", 1));
  EXPECT_EQ(p.GetInt("Settings", "VOL", 0), 0);
}

// A write that leaves the text as it is does not rewrite the file (a
// chip's configuration is stored after every pass, the same chip after
// chip); a write that changes it does, and a missing file is written even
// when the edit adds nothing.
TEST_F(ProfileTest, AWriteThatChangesNothingLeavesTheFileAlone) {
  const std::string path = Path("QZ-ISP.ini");
  Profile p(path);
  ASSERT_TRUE(p.Update([](IniText&) { return true; }));
  ASSERT_TRUE(std::filesystem::exists(path));
  ASSERT_TRUE(p.WriteInt("Settings", "VOL", 1));
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  ASSERT_TRUE(p.WriteInt("Settings", "VOL", 1));
  ASSERT_TRUE(p.Apply({{"Settings", "VOL", "1"}, {"Settings", "Gone", std::nullopt}}));
  struct stat same {};
  ASSERT_EQ(::stat(path.c_str(), &same), 0);
  EXPECT_EQ(same.st_ino, before.st_ino);  // every write is a rename: a new inode
  ASSERT_TRUE(p.WriteInt("Settings", "VOL", 0));
  struct stat changed {};
  ASSERT_EQ(::stat(path.c_str(), &changed), 0);
  EXPECT_NE(changed.st_ino, before.st_ino);
  EXPECT_EQ(p.GetInt("Settings", "VOL", 1), 0);
}

}  // namespace
}  // namespace qzisp
