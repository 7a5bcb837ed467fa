// Serial numbers on one machine as a production engineer meets them: two
// programs on one profile, a program that died holding a number, a profile
// on a full file system. Each runs qzisp-cli against simulated chips.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "sim_process.h"

namespace {

class SerialProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qzisp-serial-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    dir_ += '/';
    firmware_ = std::string(QZISP_RESOURCES) + "/samples/demo-fw.hex";
  }
  void TearDown() override {
    if (mounted_) ::umount2(tmpfs_.c_str(), MNT_DETACH);
    std::filesystem::remove_all(dir_);
  }

  // Starts qzisp-cli in the background; Wait collects it.
  pid_t Start(const std::string& args, const std::string& name) {
    const std::string cmd = "exec " + std::string(QZISP_BIN_DIR) + "/qzisp-cli " + args + " >" +
                            dir_ + name + ".out 2>" + dir_ + name + ".err </dev/null";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("QZISP_PROFILE", (dir_ + "unused.ini").c_str(), 1);
      ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  }
  int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
  }
  static std::string Profile(const std::string& extra = "") {
    return "[QZ52R710T4]\nSaveConfig=1\nISP_VER=2\nOPTION0_0X00=2\nOPTION0_0X01=5\nSnStep="
           "1\nIdStep=1\n" +
           extra;
  }

  std::string dir_, firmware_, tmpfs_;
  bool mounted_ = false;
};

TEST_F(SerialProfileTest, TwoProgramsOnOneProfileProgramEightNumbersWithoutAGap) {
  Write(dir_ + "line.ini", Profile());
  const std::string args =
      "program " + firmware_ + " --sim 4 --lang en --profile " + dir_ + "line.ini";
  const pid_t a = Start(args, "a"), b = Start(args, "b");
  ASSERT_EQ(Wait(a), 0) << Read(dir_ + "a.out") << Read(dir_ + "a.err");
  ASSERT_EQ(Wait(b), 0) << Read(dir_ + "b.out") << Read(dir_ + "b.err");
  auto serials = qzisp::test::SimChipSerials(Read(dir_ + "a.out"));
  for (const auto& s : qzisp::test::SimChipSerials(Read(dir_ + "b.out"))) serials.push_back(s);
  std::set<std::string> unique(serials.begin(), serials.end());
  EXPECT_EQ(serials.size(), 8u);
  EXPECT_EQ(unique,
            (std::set<std::string>{"0000000000000502", "0000000000000503", "0000000000000504",
                                   "0000000000000505", "0000000000000506", "0000000000000507",
                                   "0000000000000508", "0000000000000509"}));
  // The profile holds the next number; no reservation is left.
  const std::string profile = Read(dir_ + "line.ini");
  EXPECT_NE(profile.find("OPTION0_0X00=10\n"), std::string::npos) << profile;
  EXPECT_NE(profile.find("OPTION0_0X01=5\n"), std::string::npos) << profile;
  EXPECT_EQ(profile.find("SnReserved_"), std::string::npos) << profile;
}

// A program killed between reserving 0x510 and using it: the next program
// skips 0x510, says so, and records the gap.
TEST_F(SerialProfileTest, ANumberLeftByAKilledProgramIsSkippedAndRecorded) {
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  Wait(dead);
  // 0x0511 in the record's keys: the killed program had moved the series on.
  Write(dir_ + "line.ini",
        "[QZ52R710T4]\nSaveConfig=1\nISP_VER=2\nOPTION0_0X00=17\nOPTION0_0X01=5\nSnStep="
        "1\nSnReserved_" +
            std::to_string(dead) + "_2=0000000000000510 0000000000000000 99\n");
  ASSERT_EQ(Wait(Start("program " + firmware_ + " --sim 1 --lang en --record " + dir_ +
                           "rec.csv --profile " + dir_ + "line.ini",
                       "c")),
            0)
      << Read(dir_ + "c.out") << Read(dir_ + "c.err");
  const std::string out = Read(dir_ + "c.out");
  EXPECT_EQ(qzisp::test::SimChipSerials(out), std::vector<std::string>{"0000000000000511"}) << out;
  EXPECT_NE(out.find("Serial number outcome unknown (pid " + std::to_string(dead) +
                     " task 2), skipped: SN_DATA:0000000000000510"),
            std::string::npos)
      << out;
  const std::string record = Read(dir_ + "rec.csv");
  EXPECT_TRUE(std::regex_search(record, std::regex(",0000000000000510,0000000000000000,unknown,")))
      << record;
  EXPECT_TRUE(std::regex_search(record, std::regex(",0000000000000511,0000000000000000,pass,")))
      << record;
  EXPECT_EQ(Read(dir_ + "line.ini").find("SnReserved_"), std::string::npos);
}

// The profile on a full file system: its series store cannot be created,
// so no chip is touched, the command says which file and fails. Run twice,
// as the line would: still no number on any chip.
TEST_F(SerialProfileTest, AFullFileSystemStopsTheLineBeforeAnyNumberIsProgrammed) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  tmpfs_ = dir_ + "small";
  std::filesystem::create_directory(tmpfs_);
  if (::mount("tmpfs", tmpfs_.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  mounted_ = true;
  const std::string profile = tmpfs_ + "/line.ini";
  Write(profile, Profile());
  Write(profile + ".lock", "");
  // Fill what is left.
  {
    std::ofstream fill(tmpfs_ + "/fill", std::ios::binary);
    const std::string block(4096, 'x');
    for (int i = 0; i < 64 && fill; ++i) fill.write(block.data(), block.size()), fill.flush();
  }
  for (const char* run : {"d", "e"}) {
    const int rc =
        Wait(Start("program " + firmware_ + " --sim 2 --lang en --profile " + profile, run));
    const std::string out = Read(dir_ + run + ".out"), err = Read(dir_ + run + ".err");
    EXPECT_EQ(rc, 1) << out << err;
    EXPECT_NE(err.find(profile), std::string::npos) << err;
    EXPECT_EQ(out.find("SN_DATA:"), std::string::npos) << out;
  }
  EXPECT_EQ(Read(profile), Profile());
}

}  // namespace
