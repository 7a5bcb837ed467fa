#include "cli/cmd_project.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/common/profile.h"
#include "core/image/project_file.h"
#include "project_test_env.h"

namespace qzisp {
namespace {

using test::ProgramDirEnv;

class ProjectCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Profile profile(env.ProfilePath());
    ASSERT_TRUE(profile.WriteInt("Settings", "LANGID", 1033));
    ASSERT_TRUE(profile.WriteString("Settings", "MCU", "M0"));
    std::string code(4096, '\0');
    code[0] = 0x02;
    code[1] = 0x10;
    code[2000] = 0x55;
    ProgramDirEnv::WriteText(env.Temp("fw.bin"), code);
  }

  int Run(std::vector<std::string> storage) {
    out.str("");
    err.str("");
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    cli::ProjectCommandContext ctx{out, err, env.ProfilePath()};
    return cli::RunProjectCommand(static_cast<int>(argv.size()), argv.data(), ctx);
  }

  ProgramDirEnv env;
  std::ostringstream out, err;
};

TEST_F(ProjectCommandTest, SaveThenShow) {
  ASSERT_TRUE(Profile(env.ProfilePath())
                  .Apply({{"M0", "SaveConfig", "1"},
                          {"M0", "OPTION0_0X00", "0x34"},
                          {"M0", "OPTION0_0X01", "0x12"},
                          {"M0", "SnStep", "-2"},
                          {"M0", "ISP_VER", "1"}}));
  const std::string project = env.Temp("out.qzf");
  ASSERT_EQ(Run({"save", project, "--from", env.Temp("fw.bin"), "--password", "a1b2c3d4"}), 0)
      << err.str();
  EXPECT_EQ(out.str(), project + "\n");
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(std::filesystem::exists(project));

  ASSERT_EQ(Run({"show", project, "--password", "A1B2C3D4"}), 0) << err.str();
  const std::string shown = out.str();
  for (const char* line :
       {"model: M0\n", "project name: M0\n", "isp version: 1\n",
        "flash size: 0x1000 (4096 bytes)\n", "option size: 0x40 (64 bytes)\n",
        "program map: 0300000000000000 (2 pages)\n", "sn step: -2\n",
        "serial number: 0000000000001234\n", "customer entries: 0\n", "password: set\n"})
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\nin:\n" << shown;
}

TEST_F(ProjectCommandTest, AProtectedProjectNeedsItsPassword) {
  const std::string project = env.Temp("locked.qzf");
  ASSERT_EQ(Run({"save", project, "--from", env.Temp("fw.bin"), "--password", "11"}), 0)
      << err.str();
  for (const auto& args : {std::vector<std::string>{"show", project},
                           std::vector<std::string>{"show", project, "--password", "12"}}) {
    EXPECT_EQ(Run(args), 1);
    EXPECT_NE(err.str().find("Password error, please reload"), std::string::npos) << err.str();
    EXPECT_EQ(out.str(), "");
  }
}

TEST_F(ProjectCommandTest, FailuresAreReported) {
  // An empty image is saved only when asked for.
  ProgramDirEnv::WriteText(env.Temp("empty.bin"), std::string(16, '\0'));
  EXPECT_EQ(Run({"save", env.Temp("e.qzf"), "--from", env.Temp("empty.bin")}), 1);
  EXPECT_NE(err.str().find("The code is empty"), std::string::npos) << err.str();
  EXPECT_FALSE(std::filesystem::exists(env.Temp("e.qzf")));
  EXPECT_EQ(Run({"save", env.Temp("e.qzf"), "--from", env.Temp("empty.bin"), "--allow-empty"}), 0);

  EXPECT_EQ(Run({"save", env.Temp("none/x.qzf"), "--from", env.Temp("fw.bin")}), 1);
  EXPECT_NE(err.str().find("Cannot create the project file"), std::string::npos) << err.str();

  EXPECT_EQ(Run({"show", env.Temp("missing.qzf")}), 1);
  EXPECT_NE(err.str().find("fail to open file"), std::string::npos) << err.str();

  EXPECT_EQ(Run({"show", env.Temp("e.qzf"), "--model", "NOPE"}), 1);
  EXPECT_NE(err.str().find("Unknown model \"NOPE\""), std::string::npos) << err.str();
}

TEST_F(ProjectCommandTest, UsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"list"},
      {"show"},
      {"show", "a.qzf", "b.qzf"},
      {"show", "a.hex"},
      {"save", "a.qzf"},
      {"save", "a.qzf", "--from"},
      {"save", "a.qzf", "--from", "fw.bin", "--password", "XYZ"},
      {"save", "a.qzf", "--from", "fw.bin", "--password", "123456789"},
      {"show", "a.qzf", "--bogus"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    EXPECT_EQ(Run(args), 2);
    EXPECT_NE(err.str().find("usage:"), std::string::npos);
  }
  EXPECT_EQ(Run({"--help"}), 0);
  EXPECT_NE(out.str().find("project save"), std::string::npos);
}

}  // namespace
}  // namespace qzisp
