// qzisp-sim as a program: it lists its chips in a profile, serves them until
// told to stop, then removes its lines and dumps the chips' memory.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/common/profile.h"
#include "core/protocol/engine_factory.h"
#include "core/transport/port_map.h"
#include "sim_process.h"
#include "temp_dir.h"

extern char** environ;

namespace qzisp {
namespace {

using test::SimProcess;

struct SimCli : ::testing::Test {
  // The port map is process-wide and the first test installs the profile's ports into it, so each
  // test clears it on destruction to keep later tests from seeing stale entries.
  ~SimCli() override { PortMap::Instance().Set({}); }
  test::TempDir temp{"qzisp-simcli"};
  std::string dir = temp.Path() + ".";  // "dir + "/name"" reads as in any folder
};

TEST_F(SimCli, ServesTwoChipsAndCleansUp) {
  const std::string profilePath = dir + "/QZ-ISP.ini";
  Profile profile(profilePath);
  ASSERT_TRUE(profile.WriteString("Ports", "COM1", "/dev/ttyS0"));  // a hand-made line stays
  // With COM1 already taken by the hand-made line, the two chips are expected to take the next
  // free numbers, COM2 and COM3. Their lines come back in that order, before the ready line.
  SimProcess sim({"--profile", profilePath, "--count", "2", "--dump-dir", dir});
  ASSERT_GT(sim.pid, 0);
  // The three lines are read in order: two port announcements, then the ready line. The engine is
  // opened only after "serving 2" confirms both chips are listening.
  std::string first = sim.Line(), second = sim.Line(), ready = sim.Line();
  EXPECT_EQ(first.rfind("COM2=/dev/pts/", 0), 0u) << first;
  EXPECT_EQ(second.rfind("COM3=/dev/pts/", 0), 0u) << second;
  ASSERT_NE(ready.find("serving 2"), std::string::npos) << ready;

  auto ports = PortsFromProfile(profile);
  // Three entries are expected: the hand-made COM1 plus the simulator's two. Only the simulator's
  // entries are expected to carry the adapter flag, checked here on COM2.
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_TRUE(ports[1].IsAdapter);
  PortMap::Instance().Set(ports);

  std::atomic<int> stop{0};
  EngineSettings s;
  // Port 3 is the second simulated chip (COM3), whose code dump is inspected after shutdown.
  s.Port = 3;
  s.IsAdapter = true;
  s.StopFlag = &stop;
  s.OffOnTime = 10;
  auto engine = CreateEngine(s);
  ASSERT_NE(engine, nullptr);
  engine->PowerUp(0);
  ASSERT_TRUE(engine->Handshake(500, 0));
  ASSERT_TRUE(engine->GetVersionAndOrder());
  // 32 bytes of 0x3C at 0x100 cover 0x100..0x11F. So the dump must show 0x3C at 0x100 and the
  // erased value 0xFF at 0x120, the first byte past the write.
  std::vector<std::uint8_t> data(32, 0x3C);
  ASSERT_TRUE(engine->WriteCode(data.data(), 0x100, 32));
  engine.reset();

  // SIGTERM is the stop request. A clean exit (status 0) must also have removed the simulator's
  // lines, leaving only the hand-made COM1 in the profile.
  kill(sim.pid, SIGTERM);
  EXPECT_EQ(sim.Wait(), 0);
  ports = PortsFromProfile(profile);
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].DevicePath, "/dev/ttyS0");

  std::ifstream code(dir + "/COM3-code.bin", std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(code)), {});
  // The default model beside the program: 12 KiB of code and the boot area.
  ASSERT_EQ(bytes.size(), 0x4000u);
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[0x100]), 0x3C);
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[0x120]), 0xFF);
  // COM2 was never written, yet its option and EEPROM dumps must still exist, so every chip is
  // dumped on exit.
  EXPECT_TRUE(std::filesystem::exists(dir + "/COM2-option.bin"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/COM2-eeprom.bin"));
}

TEST_F(SimCli, HelpDocumentsEveryOptionAndFault) {
  SimProcess sim({"--help"});
  std::string text;
  // Collects lines until Line() returns an empty string. The lines are concatenated without
  // separators, and each expected word is searched in that joined text.
  for (std::string l = sim.Line(); !l.empty(); l = sim.Line()) text += l;
  EXPECT_EQ(sim.Wait(), 0);
  for (const char* word :
       {"--profile",         "--count",          "--gen",     "--model",     "--baud",
        "--fault",           "--dump-dir",       "drop=N",    "wrong-ack=N", "bad-crc=N",
        "silent-after-sync", "wrong-model",      "vanish=N",  "slow=MS",     "cell=ADDR",
        "option-cell=ADDR",  "eeprom-cell=ADDR", "--latency", "--jitter",    "--usb"})
    EXPECT_NE(text.find(word), std::string::npos) << word;
}

TEST_F(SimCli, BadUsageChangesNothing) {
  const std::string profilePath = dir + "/p.ini";
  // The first case omits --profile; the others pass a bad value, a missing argument or an unknown
  // option.
  for (std::vector<std::string> args : {std::vector<std::string>{"--count", "2"},
                                        {"--profile", profilePath, "--gen", "3"},
                                        {"--profile", profilePath, "--fault", "melt"},
                                        {"--profile", profilePath, "--count"},
                                        {"--profile", profilePath, "--bogus"}}) {
    SimProcess sim(args);
    // Each bad usage must exit with status 2.
    EXPECT_EQ(sim.Wait(), 2) << args.back();
  }
  // None of the bad runs may create the profile.
  EXPECT_FALSE(std::filesystem::exists(profilePath));
}

}  // namespace
}  // namespace qzisp
