// Runs as the ordinary user sees them: several opens of one terminal in a
// row, by one process and by several, with a simulator holding the other
// end. As root these pass whatever the exclusive flag says; ctest runs them
// again under nobody's ids (tests/run-as-user).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "core/common/profile.h"
#include "core/transport/port_map.h"
#include "core/transport/serial.h"

extern char** environ;

namespace {

const std::string kBin = QZISP_BIN_DIR;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class UserRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qzisp-userruns-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    dir_ += '/';
    firmware_ = std::string(QZISP_RESOURCES) + "/samples/demo-fw.hex";
  }
  void TearDown() override {
    if (sim_ > 0) {
      kill(sim_, SIGKILL);
      waitpid(sim_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
    qzisp::PortMap::Instance().Set({});
  }
  // qzisp-cli with the test's profile; `prefix` goes before the command
  // (e.g. "timeout -s INT 6").
  int Cli(const std::string& args, const std::string& prefix = "") {
    const std::string cmd = "QZISP_PROFILE=" + dir_ + "profile.ini " + prefix + " " + kBin +
                            "/qzisp-cli " + args + " >" + dir_ + "out 2>" + dir_ + "err </dev/null";
    const int raw = std::system(cmd.c_str());
    out_ = Read(dir_ + "out");
    err_ = Read(dir_ + "err");
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  // qzisp-sim serving one chip, listed in the test's profile as COM1.
  void StartSimulator() {
    const std::string profile = dir_ + "profile.ini", out = dir_ + "sim.out";
    std::vector<std::string> args{kBin + "/qzisp-sim", "--profile", profile, "--count", "1"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    ASSERT_EQ(posix_spawn(&sim_, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    for (int i = 0; i < 1000 && Read(out).find("serving") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(Read(out).find("serving 1"), std::string::npos) << Read(out);
  }
  bool Out(const std::string& part) const { return out_.find(part) != std::string::npos; }

  pid_t sim_ = -1;
  std::string dir_, firmware_, out_, err_;
};

TEST_F(UserRuns, RepeatProgramsEveryCycle) {
  // Interrupted after a few seconds, as an operator ends a repeating run; the
  // cycle the interrupt lands in may fail, every one before it must pass.
  Cli("program " + firmware_ + " --sim 1 --repeat --interval 0 --lang en", "timeout -s INT 6");
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(out_, m, std::regex("summary: (\\d+) chips programmed, (\\d+) failed")))
      << out_ << err_;
  EXPECT_GE(std::stoi(m[1]), 2) << out_;
  EXPECT_LE(std::stoi(m[2]), 1) << out_;
  EXPECT_FALSE(Out("打开COM101失败.")) << out_;
}

TEST_F(UserRuns, TwoRunsInARowAndAReadBackAgainstOneSimulator) {
  StartSimulator();
  for (int run = 1; run <= 2; ++run) {
    ASSERT_EQ(Cli("program " + firmware_ + " --port COM1 --lang en"), 0) << "run " << run << "\n"
                                                                         << out_ << err_;
    EXPECT_TRUE(Out("summary: 1 chips programmed, 0 failed")) << out_;
  }
  ASSERT_EQ(Cli("read code --port 1 -o " + dir_ + "c.bin"), 0) << out_ << err_;
  EXPECT_TRUE(Out("读CODE成功.")) << out_;
}

TEST_F(UserRuns, APortHeldByAnotherProgramIsReportedBusyByItsPath) {
  StartSimulator();
  const auto ports = qzisp::PortsFromProfile(qzisp::Profile(dir_ + "profile.ini"));
  ASSERT_EQ(ports.size(), 1u);
  qzisp::PortMap::Instance().Set(ports);
  qzisp::Serial holder;  // this process is the other program
  ASSERT_TRUE(holder.Open(1, 250000));
  const std::string path = ports[0].DevicePath;
  EXPECT_EQ(Cli("program " + firmware_ + " --port " + path + ",adapter --lang en"), 1)
      << out_ << err_;
  EXPECT_TRUE(Out("打开" + path + "失败.")) << out_;
  EXPECT_TRUE(Out(path + " is busy: another program has it open")) << out_;
}

}  // namespace
