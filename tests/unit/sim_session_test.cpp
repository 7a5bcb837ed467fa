// The throw-away profile of a simulated run across a restart: the old run
// hands its directory to the new one, which works on it and removes it at
// its end; a directory named by anyone else is never taken over or removed.
#include "sim/sim_session.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/common/profile.h"
#include "test_support.h"

namespace qzisp {
namespace {

namespace fs = std::filesystem;

class HandOverTest : public test::ProgramDirTest {
 protected:
  void SetUp() override {
    ProgramDirTest::SetUp();
    // The throw-away directories go into a temporary directory of the
    // test's own, which is also the only place one is taken over from.
    tmp_ = Path("tmp");
    fs::create_directory(tmp_);
    if (const char* t = std::getenv("TMPDIR")) savedTmp_ = t;
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    real_ = Path("profile.ini");
    test::WriteFile(real_, "[Settings]\nLANGID=2052\n");
  }
  void TearDown() override {
    if (savedTmp_)
      ::setenv("TMPDIR", savedTmp_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    ::unsetenv(sim::kHandedOverProfileVariable);
    ProgramDirTest::TearDown();
  }

  // A directory that looks like a handed-over one: private, with a profile.
  static void MakeProfileDir(const std::string& dir, const std::string& profile) {
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
    test::WriteFile(dir + "/QZ-ISP.ini", profile);
  }

  static const char* Variable() { return std::getenv(sim::kHandedOverProfileVariable); }

  std::string tmp_;
  std::string real_;
  std::optional<std::string> savedTmp_;
};

TEST_F(HandOverTest, TheNewRunWorksOnTheHandedOverProfileAndRemovesItAtItsEnd) {
  std::string dir;
  std::string seenDir, seenProfile;
  {
    sim::ThrowAwayProfile first;
    std::string error;
    ASSERT_TRUE(first.Create(error)) << error;
    dir = first.Dir();
    EXPECT_EQ(fs::path(dir).parent_path(), fs::path(tmp_));
    ASSERT_TRUE(Profile().WriteInt("Settings", "LANGID", 1033));
    ASSERT_TRUE(Profile().WriteInt("Settings", "MAX_WORK", 3));
    // What the new process finds in its environment when it starts.
    EXPECT_TRUE(first.HandOver([&] {
      seenDir = Variable() ? Variable() : "";
      seenProfile = Profile::DefaultPath();
      return true;
    }));
    EXPECT_EQ(Variable(), nullptr);
  }
  EXPECT_EQ(seenDir, dir);
  EXPECT_EQ(seenProfile, real_);
  EXPECT_EQ(Profile::DefaultPath(), real_);
  ASSERT_TRUE(fs::is_directory(dir));

  ::setenv(sim::kHandedOverProfileVariable, seenDir.c_str(), 1);
  {
    sim::ThrowAwayProfile second;
    std::string error;
    ASSERT_TRUE(second.TakeOverOrCreate(error)) << error;
    EXPECT_TRUE(second.TookOver());
    EXPECT_TRUE(second.NotTakenOver().empty()) << second.NotTakenOver();
    EXPECT_EQ(second.Dir(), dir);
    EXPECT_EQ(Variable(), nullptr);
    EXPECT_EQ(Profile::DefaultPath(), second.Path());
    EXPECT_EQ(Profile().GetInt("Settings", "LANGID", 0), 1033);
    EXPECT_EQ(Profile().GetInt("Settings", "MAX_WORK", 0), 3);
  }
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(Profile::DefaultPath(), real_);
  EXPECT_EQ(Profile().GetInt("Settings", "LANGID", 0), 2052);
}

// Without a profile to copy the directory still holds one, so that a run
// that wrote nothing can hand it over all the same.
TEST_F(HandOverTest, ARunWithoutAProfileHandsOverAnEmptyOne) {
  fs::remove(real_);
  sim::ThrowAwayProfile first;
  std::string error;
  ASSERT_TRUE(first.Create(error)) << error;
  std::string reason;
  EXPECT_TRUE(sim::IsHandedOverProfileDir(first.Dir(), reason)) << reason;
  EXPECT_EQ(Profile().GetInt("Settings", "LANGID", 7), 7);
}

TEST_F(HandOverTest, AStartThatFailsLeavesTheDirectoryToItsMaker) {
  std::string dir;
  {
    sim::ThrowAwayProfile first;
    std::string error;
    ASSERT_TRUE(first.Create(error)) << error;
    dir = first.Dir();
    EXPECT_FALSE(first.HandOver([] { return false; }));
    EXPECT_EQ(Variable(), nullptr);
    // The run goes on with its copy until its end.
    EXPECT_EQ(Profile::DefaultPath(), first.Path());
  }
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(Profile::DefaultPath(), real_);
}

// Whatever the variable names that a run of this user did not make is left
// where it is, as it is: the run copies the profile in force instead.
TEST_F(HandOverTest, ADirectoryThatIsNotAHandedOverProfileIsLeftAlone) {
  const std::string elsewhere = Path("elsewhere/qzisp-sim-abc123");
  struct Case {
    const char* what;
    std::function<std::string()> make;  // the variable's value
    bool needsRoot = false;
  } cases[] = {
      {"missing directory", [&] { return tmp_ + "/qzisp-sim-gone00"; }},
      {"outside the temporary directory",
       [&] {
         MakeProfileDir(elsewhere, "[Settings]\nLANGID=1033\n");
         return elsewhere;
       }},
      {"symbolic link to a directory",
       [&] {
         MakeProfileDir(elsewhere, "[Settings]\nLANGID=1033\n");
         fs::create_directory_symlink(elsewhere, tmp_ + "/qzisp-sim-link01");
         return tmp_ + "/qzisp-sim-link01";
       }},
      {"another name",
       [&] {
         MakeProfileDir(tmp_ + "/project-abc123", "[Settings]\nLANGID=1033\n");
         return tmp_ + "/project-abc123";
       }},
      {"name too long",
       [&] {
         MakeProfileDir(tmp_ + "/qzisp-sim-abc123-keep", "[Settings]\nLANGID=1033\n");
         return tmp_ + "/qzisp-sim-abc123-keep";
       }},
      {"no profile in it",
       [&] {
         fs::create_directory(tmp_ + "/qzisp-sim-noini1");
         ::chmod((tmp_ + "/qzisp-sim-noini1").c_str(), 0700);
         return tmp_ + "/qzisp-sim-noini1";
       }},
      {"profile is a symbolic link",
       [&] {
         fs::create_directory(tmp_ + "/qzisp-sim-lnkini");
         ::chmod((tmp_ + "/qzisp-sim-lnkini").c_str(), 0700);
         fs::create_symlink(real_, tmp_ + "/qzisp-sim-lnkini/QZ-ISP.ini");
         return tmp_ + "/qzisp-sim-lnkini";
       }},
      {"others may write to it",
       [&] {
         MakeProfileDir(tmp_ + "/qzisp-sim-open01", "[Settings]\nLANGID=1033\n");
         ::chmod((tmp_ + "/qzisp-sim-open01").c_str(), 0777);
         return tmp_ + "/qzisp-sim-open01";
       }},
      {"another user's",
       [&] {
         MakeProfileDir(tmp_ + "/qzisp-sim-other1", "[Settings]\nLANGID=1033\n");
         EXPECT_EQ(::chown((tmp_ + "/qzisp-sim-other1").c_str(), 65534, 65534), 0);
         return tmp_ + "/qzisp-sim-other1";
       },
       true},
      {"through ..",
       [&] {
         MakeProfileDir(tmp_ + "/qzisp-sim-valid1", "[Settings]\nLANGID=1033\n");
         fs::create_directory(tmp_ + "/sub");
         return tmp_ + "/sub/../qzisp-sim-valid1";
       }},
      {"relative",
       [&] {
         MakeProfileDir(tmp_ + "/qzisp-sim-relat1", "[Settings]\nLANGID=1033\n");
         return std::string("qzisp-sim-relat1");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && ::geteuid() != 0) continue;  // only root can give a directory away
    const std::string value = c.make();
    const bool existed = fs::exists(fs::symlink_status(value));
    ::setenv(sim::kHandedOverProfileVariable, value.c_str(), 1);
    {
      sim::ThrowAwayProfile run;
      std::string error;
      ASSERT_TRUE(run.TakeOverOrCreate(error)) << error;
      EXPECT_FALSE(run.TookOver());
      EXPECT_NE(run.NotTakenOver().find(value), std::string::npos) << run.NotTakenOver();
      EXPECT_EQ(Variable(), nullptr);
      // A fresh copy of the profile in force.
      EXPECT_EQ(fs::path(run.Dir()).parent_path(), fs::path(tmp_));
      EXPECT_EQ(Profile().GetInt("Settings", "LANGID", 0), 2052);
    }
    EXPECT_EQ(fs::exists(fs::symlink_status(value)), existed);
    if (existed && fs::is_directory(value) && fs::exists(value + "/QZ-ISP.ini")) {
      EXPECT_FALSE(test::ReadFile(value + "/QZ-ISP.ini").empty());
    }
    EXPECT_EQ(test::ReadFile(real_), "[Settings]\nLANGID=2052\n");
    if (fs::exists(elsewhere)) {
      EXPECT_EQ(test::ReadFile(elsewhere + "/QZ-ISP.ini"), "[Settings]\nLANGID=1033\n");
    }
  }
}

}  // namespace
}  // namespace qzisp
