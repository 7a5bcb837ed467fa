// qzisp-cli program and read as a production script runs them, against
// simulated chips the command starts itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "temp_dir.h"

namespace {

class CliProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.Path();
    firmware_ = std::string(QZISP_RESOURCES) + "/samples/demo-fw.hex";
  }

  int Cli(const std::string& args) {
    const std::string cmd = "QZISP_PROFILE=" + dir_ + "profile.ini " + QZISP_BIN_DIR +
                            "/qzisp-cli " + args + " >" + dir_ + "out 2>" + dir_ + "err </dev/null";
    const int raw = std::system(cmd.c_str());
    out_ = Read(dir_ + "out");
    err_ = Read(dir_ + "err");
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  // A shell script run as Cli runs the command; $CLI names the program.
  int Script(const std::string& script) {
    const std::string cmd = "export QZISP_PROFILE=" + dir_ + "profile.ini CLI=" + QZISP_BIN_DIR +
                            "/qzisp-cli; { " + script + "; } >" + dir_ + "out 2>" + dir_ +
                            "err </dev/null";
    const int raw = std::system(cmd.c_str());
    out_ = Read(dir_ + "out");
    err_ = Read(dir_ + "err");
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Out(const std::string& part) const { return out_.find(part) != std::string::npos; }

  qzisp::test::TempDir temp_{"qzisp-cliprog"};
  std::string dir_, firmware_, out_, err_;
};

TEST_F(CliProgramTest, ProgramsSimulatedChipsWithTheirOwnSerialNumbers) {
  ASSERT_EQ(Cli("program " + firmware_ + " --sim 3 --sn 10 --sn-step 1 --lang en --record " + dir_ +
                "rec.csv --log " + dir_ + "logs --verify"),
            0)
      << out_ << err_;
  EXPECT_TRUE(Out("summary: 3 chips programmed, 0 failed, on 3 ports")) << out_;
  // Which chip gets which number depends on which finishes its code first;
  // together they hold 10, 11 and 12.
  std::set<std::string> serials;
  std::regex chip("COM10[123]   code matches  SN (\\w{16})  CRC16 0x\\w{4} ok");
  for (auto it = std::sregex_iterator(out_.begin(), out_.end(), chip); it != std::sregex_iterator();
       ++it)
    serials.insert((*it)[1]);
  EXPECT_EQ(serials,
            (std::set<std::string>{"0000000000000010", "0000000000000011", "0000000000000012"}))
      << out_;
  // Not a terminal: the log lines, each with its port.
  EXPECT_TRUE(std::regex_search(
      out_, std::regex("\\[COM102\\] \\d\\d:\\d\\d:\\d\\d <--> Download successful\n")));
  EXPECT_TRUE(std::regex_search(out_, std::regex("\\[COM10[123]\\] SN_DATA:0000000000000010\n")));
  EXPECT_TRUE(Out("<--> Code verify success"));

  const std::string record = Read(dir_ + "rec.csv");
  EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 4) << record;
  EXPECT_NE(record.find(",COM103,QZ52R710T4,"), std::string::npos);
  const std::string log = Read(dir_ + "logs/COM101.log");
  EXPECT_NE(log.find("<--> Download successful"), std::string::npos) << log;

  // The simulated run kept the real profile's serial numbers where they were.
  EXPECT_EQ(Read(dir_ + "profile.ini").find("OPTION0_0X00=19"), std::string::npos);
}

// The desktop program's production switches are the command line's
// defaults: the same profile keys.
TEST_F(CliProgramTest, TheProfilesVerifyRecordAndLogFolderAreTheDefaults) {
  std::ofstream(dir_ + "profile.ini")
      << "[Settings]\nVerify=1\nRecordFile=" << dir_ << "rec.csv\nLogFolder=" << dir_ << "logs\n";
  ASSERT_EQ(Cli("program " + firmware_ + " --sim 1 --lang en"), 0) << out_ << err_;
  EXPECT_TRUE(Out("<--> Code verify success")) << out_;
  const std::string record = Read(dir_ + "rec.csv");
  EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 2) << record;
  EXPECT_NE(Read(dir_ + "logs/COM101.log").find("<--> Download successful"), std::string::npos);
}

TEST_F(CliProgramTest, AFailedChipFailsTheRun) {
  std::ofstream(dir_ + "e.bin", std::ios::binary) << "\x01\x02\x03\x04";
  const std::string args =
      "program " + firmware_ + " --sim 1 --model QZ51V108 --eeprom " + dir_ + "e.bin --lang en";
  EXPECT_EQ(Cli(args), 1) << out_ << err_;
  EXPECT_TRUE(Out("summary: 0 chips programmed, 1 failed")) << out_;
  EXPECT_TRUE(Out("last message: 烧写EEPROM失败")) << out_;
  // Scripts get a word that does not change with the language; --quiet
  // names each failed chip and what failed.
  EXPECT_EQ(Cli(args + " --json"), 1) << out_ << err_;
  EXPECT_TRUE(Out("\"result\":\"fail\",\"code\":\"eeprom_write_failed\",\"message\":")) << out_;
  EXPECT_TRUE(Out("{\"type\":\"summary\",\"schema\":2,")) << out_;
  EXPECT_EQ(Cli(args + " --quiet"), 1) << out_ << err_;
  EXPECT_TRUE(
      std::regex_search(out_, std::regex("^COM[0-9]+ fail eeprom_write_failed: 烧写EEPROM失败")))
      << out_;
}

TEST_F(CliProgramTest, PowerOffTimeOutOfRangeInTheProfileIsRefused) {
  // Ten minutes of supply-off per power cycle would hold the run for hours.
  std::ofstream(dir_ + "profile.ini") << "[Settings]\nOffOnTime=600000\n";
  EXPECT_EQ(Cli("program " + firmware_ + " --sim 1 --lang en"), 0) << out_ << err_;
  EXPECT_NE((out_ + err_)
                .find("OffOnTime=600000 in the profile is outside 0 to 10000 ms; 100 ms is used."),
            std::string::npos)
      << out_ << err_;
}

// The line database's client library brings some twenty-five libraries of
// its own: a run without a line database loads none of them. The dynamic
// loader's own account of what it loaded is the witness; the run with a line
// database named shows that the account does see the library when it is
// loaded.
TEST_F(CliProgramTest, OnlyARunOnALineDatabaseLoadsItsClientLibrary) {
  const auto loaded = [&](const std::string& profile, const std::string& args) {
    std::ofstream(dir_ + "profile.ini") << profile;
    std::filesystem::remove_all(dir_ + "ld");
    std::filesystem::create_directory(dir_ + "ld");
    Script("LD_DEBUG=files LD_DEBUG_OUTPUT=" + dir_ + "ld/trace $CLI " + args);
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator(dir_ + "ld")) all += Read(e.path());
    EXPECT_NE(all.find("qzisp-cli"), std::string::npos) << "the loader wrote no account";
    return all.find("libpq.so") != std::string::npos;
  };
  EXPECT_FALSE(loaded("[Settings]\nLANGID=1033\n", "program " + firmware_ + " --sim 1 --lang en"))
      << out_ << err_;
  EXPECT_TRUE(Out("summary: 1 chips programmed")) << out_;
  EXPECT_FALSE(loaded("", "ports"));
  EXPECT_TRUE(loaded("[Line]\nDatabase=host=" + dir_ + "nowhere dbname=line\n",
                     "program " + firmware_ + " --sim 1 --lang en"));
}

TEST_F(CliProgramTest, UsageErrors) {
  struct Case {
    std::string args;
    std::string message;
  } cases[] = {
      {"program " + firmware_, "no port"},
      {"program " + firmware_ + " --sim 0", "--sim takes"},
      {"program " + firmware_ + " --sim 41", "--sim takes"},
      {"program " + firmware_ + " --sim 1 --port 3", "either --port or --sim"},
      {"program " + firmware_ + " --port COM93", "COM93 is not attached"},
      {"program " + firmware_ + " --port ttyS0", "not a port"},
      {"program " + firmware_ + " --port hid --port HID",
       "the same port twice: \"QZ-Debugger\" and \"HID\""},
      {"program " + firmware_ + " --port /dev/null --port /dev/null,adapter",
       "the same port twice: \"/dev/null\" and \"/dev/null,adapter\""},
      {"program " + firmware_ + " --sim 1 --sn 12345678901234567", "--sn takes"},
      {"program " + firmware_ + " --sim 1 --sn-step 70000", "--sn-step takes -65535 to 65535"},
      // A project keeps a step's magnitude in 16 bits: -65536 would be saved as 0.
      {"program " + firmware_ + " --sim 1 --id-step -65536", "--id-step takes -65535 to 65535"},
      {"program " + firmware_ + " --sim 1 --isp 3", "--isp takes 1 or 2"},
      {"program " + firmware_ + " --sim 1 --vol 12", "--vol takes"},
      {"program " + firmware_ + " --sim 1 --bogus", "unknown option --bogus"},
      {"program --sim 1", "give one firmware file"},
      {"read flash --sim 1", "read what?"},
      {"read -o " + dir_ + "x.txt code --sim 1",
       "-o " + dir_ + "x.txt: the file name must contain .bin or .hex"},
      {"read -o " + dir_ + "x.bin --sim 1", "read what? code, option or eeprom\n"},
      {"program " + firmware_ + " --sim 1 --sim 2", "--sim given more than once"},
      {"program " + firmware_ + " --sim 1 -v", "unknown option -v"},
      {"program " + firmware_ + " --sim 1 --repeat --no-repeat",
       "--repeat and --no-repeat together"},
      {"program " + firmware_ + " x.hex --sim 1", "give one firmware file, not"},
      {"program " + firmware_ + " --sim 1 --interval -1",
       "--interval takes seconds, 0 to 3600, not \"-1\""},
      {"program " + firmware_ + " --sim 1 --off-on-time 10001", "--off-on-time takes milliseconds"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cli(c.args), 2) << c.args << "\n" << out_ << err_;
    EXPECT_NE(err_.find(c.message), std::string::npos) << c.args << "\nstderr: " << err_;
  }
}

// Each switch of the profile turned the other way by its flag: the run's
// settings line shows the flag's side, never the profile's.
TEST_F(CliProgramTest, FlagsWinOverTheProfileBothWays) {
  struct Case {
    std::string profile, flags, shown;
  } cases[] = {
      {"OPTION=0", "--option", "option on,"},
      {"OPTION=1", "--no-option", "option off,"},
      {"PowerSupply=1", "--no-keep-power", "keep-power off,"},
      {"PowerSupply=0", "--keep-power", "keep-power on,"},
      {"ClearLog=1", "--no-clear-log", "clear-log off,"},
      {"ClearLog=0", "--clear-log", "clear-log on,"},
      {"SaveConfig=1", "--no-save-config", "save-config off,"},
      {"SaveConfig=0", "--save-config", "save-config on,"},
      {"ReDL=1", "--no-repeat", "repeat off,"},
      {"VOL=1", "--vol 5.0", "5.0 V,"},
      {"VOL=0", "--vol 3.3", "3.3 V,"},
      {"OffOnTime=300", "--off-on-time 0", "off-on-time 0 ms,"},
      {"Verify=1", "--no-verify", "verify off,"},
      {"Verify=0", "--verify", "verify on,"},
      {"RecordFile=" + dir_ + "nowhere/r.csv", "--no-record", "record none\n"},
      {"RecordFile=" + dir_ + "nowhere/r.csv", "--record " + dir_ + "r.csv",
       "record " + dir_ + "r.csv\n"},
      {"LogFolder=/proc/no-logs-here", "--no-log", "record none\n"},
  };
  for (const auto& c : cases) {
    std::ofstream(dir_ + "profile.ini") << "[Settings]\n" << c.profile << "\n";
    EXPECT_EQ(Cli("program " + firmware_ + " --profile " + dir_ + "profile.ini --sim 1 --lang en " +
                  c.flags),
              0)
        << c.flags << "\n"
        << out_ << err_;
    EXPECT_TRUE(
        std::regex_search(out_, std::regex("^settings: model QZ52R710T4, ISP_V02, .*" + c.shown)))
        << c.profile << " " << c.flags << "\n"
        << out_;
  }
  // The option area really is left alone, and really written when switched on.
  std::ofstream(dir_ + "profile.ini") << "[Settings]\nOPTION=1\n[QZ52R710T4]\nSaveConfig=1\n";
  ASSERT_EQ(Cli("program " + firmware_ + " --sim 1 --no-option --sn 77"), 0) << out_ << err_;
  EXPECT_TRUE(Out("COM101   code matches  SN FFFFFFFFFFFFFFFF  CRC16 not stored")) << out_;
  std::ofstream(dir_ + "profile.ini") << "[Settings]\nOPTION=0\n";
  ASSERT_EQ(Cli("program " + firmware_ + " --sim 1 --option --sn 77"), 0) << out_ << err_;
  EXPECT_TRUE(Out("SN 0000000000000077")) << out_;
}

// --repeat cycles until interrupted though the profile says ReDL=0, and
// --watch programs again on a change though it says FileStatus=0.
TEST_F(CliProgramTest, RepeatAndWatchWorkWhateverTheProfileSays) {
  std::ofstream(dir_ + "profile.ini") << "[Settings]\nReDL=0\nFileStatus=0\n";
  Script("$CLI program " + firmware_ +
         " --sim 1 --lang en --repeat --interval 0 & pid=$!; sleep 4; kill -INT $pid; wait $pid");
  EXPECT_TRUE(Out("repeat on (every 0 s)")) << out_;
  EXPECT_TRUE(std::regex_search(out_, std::regex("summary: ([2-9]|\\d\\d+) chips programmed")))
      << out_ << err_;

  std::filesystem::copy_file(firmware_, dir_ + "fw.hex");
  Script("$CLI program " + dir_ +
         "fw.hex --sim 1 --lang en --watch & pid=$!; sleep 2; touch -d '2 seconds ago' " + dir_ +
         "fw.hex; echo >>" + dir_ + "fw.hex; sleep 4; kill -INT $pid; wait $pid");
  EXPECT_TRUE(Out("summary: 2 chips programmed")) << out_ << err_;
}

TEST_F(CliProgramTest, AProtectedProjectNeedsItsPassword) {
  const std::string project = dir_ + "locked.qzf";
  ASSERT_EQ(Cli("project save " + project + " --from " + firmware_ + " --password 1234ABCD"), 0)
      << err_;
  // No terminal to ask on: refused with the program's own message, no chip touched.
  EXPECT_EQ(Cli("program " + project + " --sim 1 --lang en"), 1) << out_ << err_;
  EXPECT_NE(err_.find("Password error, please reload"), std::string::npos) << err_;
  EXPECT_FALSE(Out("programmed")) << out_;
  EXPECT_EQ(Cli("program " + project + " --sim 1 --lang en --password 1234ABCE"), 1)
      << out_ << err_;
  EXPECT_NE(err_.find("Password error, please reload"), std::string::npos) << err_;
  ASSERT_EQ(Cli("program " + project + " --sim 1 --lang en --password 1234abcd"), 0)
      << out_ << err_;
  EXPECT_TRUE(Out("summary: 1 chips programmed, 0 failed")) << out_;
  EXPECT_TRUE(std::regex_search(out_, std::regex("COM101   code matches .* pages written \\S+")))
      << out_;
  EXPECT_EQ(Cli("program " + project + " --sim 1 --password 123456789"), 2) << err_;
  EXPECT_NE(err_.find("--password takes one to eight hexadecimal digits"), std::string::npos)
      << err_;
}

// The simulated chip starts blank: the pages it holds afterwards are the
// pages the run burned, no more and no fewer.
TEST_F(CliProgramTest, PageListsProgramExactlyThosePages) {
  struct Case {
    std::string flags, burn, written;
  } cases[] = {
      {"", "burn pages 0-2,", "pages written 0-2\n"},
      {"--burn-pages 2 --erase-pages 2", "erase pages 2, burn pages 2,", "pages written 2\n"},
      {"--burn-pages 0,2 --erase-pages 0-3", "erase pages 0-3, burn pages 0,2,",
       "pages written 0,2\n"},
      {"--burn-pages used --erase-pages all", "erase pages 0-11, burn pages 0-2,",
       "pages written 0-2\n"},
      // Every chunk of a burned page is written, blank image or not.
      {"--burn-pages all", "burn pages 0-11,", "pages written 0-11\n"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Cli("program " + firmware_ + " --sim 1 --lang en " + c.flags), 0)
        << c.flags << out_ << err_;
    EXPECT_TRUE(Out(c.burn)) << c.flags << "\n" << out_;
    EXPECT_TRUE(Out("code matches")) << c.flags << "\n" << out_;
    EXPECT_TRUE(Out(c.written)) << c.flags << "\n" << out_;
  }
  struct Bad {
    std::string flags, message;
  } bad[] = {
      {"--erase-pages 0-12", "--erase-pages: page 12 is beyond the chip's 12 pages (0-11)"},
      {"--burn-pages 3-1", "--burn-pages: not a page or range: \"3-1\""},
      {"--burn-pages 1,,2", "--burn-pages: not a page or range: \"\""},
      {"--burn-pages ''", "--burn-pages: an empty page list"},
      {"--model QZ17F364 --erase-pages 0-40", "a partial erase can name pages 0-31 only, not 40"},
  };
  for (const auto& b : bad) {
    EXPECT_EQ(Cli("program " + firmware_ + " --sim 1 " + b.flags), 2) << b.flags << out_ << err_;
    EXPECT_NE(err_.find(b.message), std::string::npos) << b.flags << "\n" << err_;
    EXPECT_FALSE(Out("programmed")) << out_;
  }
  // Pages holding the image's code (0 and 2) that would be erased and not
  // written: no chip is touched, the run fails.
  for (const auto& flags :
       {std::string("--burn-pages 2"), std::string("--burn-pages 0 --erase-pages 0-3")}) {
    EXPECT_EQ(Cli("program " + firmware_ + " --sim 1 --lang en " + flags), 1)
        << flags << out_ << err_;
    const std::string lost = flags == "--burn-pages 2" ? "page 0" : "page 2";
    EXPECT_TRUE(Out("Refused: " + lost + " would be erased and not written")) << flags << "\n"
                                                                              << out_ << err_;
    EXPECT_TRUE(Out("0 chips programmed")) << out_;
  }
}

// A line-control system reads --json: every line one object, one per cycle
// with the record's fields, then the summary.
TEST_F(CliProgramTest, JsonOutputMatchesTheRecord) {
  ASSERT_EQ(Cli("program " + firmware_ + " --sim 3 --sn 10 --sn-step 1 --json --lot 'L,7' " +
                "--record " + dir_ + "rec.csv"),
            0)
      << out_ << err_;
  std::ofstream(dir_ + "out.jsonl") << out_;
  const std::string check = std::string("python3 ") + QZISP_RESOURCES +
                            "/../tests/e2e/json_matches_record.py " + dir_ + "out.jsonl " + dir_ +
                            "rec.csv 3 'L,7' 2>&1";
  EXPECT_EQ(std::system(check.c_str()), 0) << out_;
  // What people read went to stderr.
  EXPECT_NE(err_.find("settings: model"), std::string::npos) << err_;

  ASSERT_EQ(Cli("program " + firmware_ + " --sim 2 --quiet"), 0) << out_ << err_;
  EXPECT_TRUE(std::regex_match(
      out_, std::regex("summary: 2 chips programmed, 0 failed, on 2 ports in [0-9.]+ s\n")))
      << out_;
  EXPECT_EQ(Cli("program " + firmware_ + " --sim 1 --quiet --json"), 2) << err_;
}

// 40 ports on a terminal: rows cut to its width, as many as fit its height,
// redrawn in place, as a terminal emulator sees them.
TEST_F(CliProgramTest, RowsFitTheTerminal) {
  for (const char* size : {"80 24", "120 40"}) {
    const std::string check = "QZISP_PROFILE=" + dir_ + "profile.ini /usr/bin/python3 " +
                              QZISP_RESOURCES + "/../tests/e2e/terminal_rows_check.py " +
                              QZISP_BIN_DIR + "/qzisp-cli " + firmware_ + " " + size + " 40 >" +
                              dir_ + "check 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0) << size << "\n" << Read(dir_ + "check");
  }
}

TEST_F(CliProgramTest, AProfileThatCannotBeCopiedStopsASimulatedRun) {
  std::filesystem::create_directory(dir_ + "profile.ini");
  EXPECT_EQ(Cli("program " + firmware_ + " --sim 1"), 1) << out_ << err_;
  EXPECT_NE(err_.find("cannot copy the profile " + dir_ + "profile.ini"), std::string::npos)
      << err_;
}

TEST_F(CliProgramTest, FilesAreNamedAndCheckedBeforeAnyChip) {
  // An output that cannot be written stops the read before the chip is touched.
  EXPECT_EQ(Cli("read code -o " + dir_ + "no/such/c.bin --sim 1"), 1) << out_ << err_;
  EXPECT_NE(err_.find("-o " + dir_ + "no/such/c.bin: no such folder"), std::string::npos) << err_;
  EXPECT_EQ(out_.find("[COM101]"), std::string::npos) << out_;
  // The core says what went wrong, the command line with which file.
  std::ofstream(dir_ + "e.bin", std::ios::binary) << "";
  std::filesystem::create_directory(dir_ + "fw.bin");
  EXPECT_EQ(Cli("program " + dir_ + "fw.bin --sim 1 --lang en"), 1) << out_ << err_;
  EXPECT_NE(err_.find("cannot load " + dir_ + "fw.bin"), std::string::npos) << err_;
  EXPECT_EQ(Cli("program " + firmware_ + " --sim 1 --record " + dir_ + "no/such/r.csv"), 1)
      << out_ << err_;
  EXPECT_NE(err_.find("cannot open the record " + dir_ + "no/such/r.csv"), std::string::npos)
      << err_;
  EXPECT_EQ(out_.find("[COM101]"), std::string::npos) << out_;
}

TEST_F(CliProgramTest, ReadsBackIntoFiles) {
  ASSERT_EQ(Cli("read eeprom --sim 1 -o " + dir_ + "e.hex"), 0) << out_ << err_;
  EXPECT_TRUE(Out("<--> 读EEPROM成功."));
  EXPECT_EQ(Read(dir_ + "e.hex").substr(0, 17), ":020000040000FA\r\n");

  ASSERT_EQ(Cli("read -o " + dir_ + "c.bin code --sim 1"), 0) << out_ << err_;
  EXPECT_EQ(Read(dir_ + "c.bin").size(), 0x3000u + 4096);
  EXPECT_TRUE(Out("[COM101] 003FF0: FF FF"));

  ASSERT_EQ(Cli("read option --sim 1"), 0) << out_ << err_;
  EXPECT_TRUE(Out("程序代码CRC16:\t0x"));
}

// A simulated run's throw-away profile goes with every signal that would end
// the run: Ctrl-C, kill, a closed terminal, and a reader of its output that
// went away. The run repeats until stopped, writing a JSON line per cycle.
TEST_F(CliProgramTest, EverySignalThatEndsASimulatedRunRemovesItsProfile) {
  struct Case {
    const char* name;
    int signal;  // sent to the run; 0: the read end of its output is closed
  } cases[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"closed pipe", 0}};
  const std::string cli = std::string(QZISP_BIN_DIR) + "/qzisp-cli";
  const std::string profile = dir_ + "profile.ini";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tmp = dir_ + "tmp-" + std::to_string(c.signal);
    std::filesystem::create_directory(tmp);
    auto throwAwayProfiles = [&tmp] {
      int n = 0;
      for (const auto& e : std::filesystem::directory_iterator(tmp))
        n += e.path().filename().string().starts_with("qzisp-sim-");
      return n;
    };
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      const int devNull = ::open("/dev/null", O_RDWR);
      ::dup2(devNull, STDIN_FILENO);
      ::dup2(devNull, STDERR_FILENO);
      ::setenv("TMPDIR", tmp.c_str(), 1);
      ::setenv("QZISP_PROFILE", profile.c_str(), 1);
      ::execl(cli.c_str(), cli.c_str(), "program", firmware_.c_str(), "--sim", "2", "--repeat",
              "--json", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // The first line shows the chips at work, the profile made long before.
    std::string first;
    char ch = 0;
    while (::read(out[0], &ch, 1) == 1 && ch != '\n') first += ch;
    EXPECT_NE(first.find("\"type\":\"cycle\""), std::string::npos) << first;
    EXPECT_EQ(throwAwayProfiles(), 1);
    if (c.signal) ::kill(pid, c.signal);
    ::close(out[0]);  // with a signal sent too: the run must not block on a full pipe

    // A bound against a hang only.
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 6000 && ended == 0; ++i) {
      ended = ::waitpid(pid, &status, WNOHANG);
      if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (ended == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the run did not end";
      continue;
    }
    EXPECT_TRUE(WIFEXITED(status))
        << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 130);  // ended from outside
    EXPECT_EQ(throwAwayProfiles(), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(profile));  // the operator's profile was never written
}

// A record or a kept log that is not a regular file would block the run on
// a FIFO nobody reads, or write into a device: refused before any chip.
TEST_F(CliProgramTest, ARecordOrLogThatIsNoRegularFileIsRefused) {
  ASSERT_EQ(::mkfifo((dir_ + "fifo.csv").c_str(), 0600), 0);
  std::filesystem::create_directory(dir_ + "logs");
  ASSERT_EQ(::mkfifo((dir_ + "logs/COM101.log").c_str(), 0600), 0);
  struct Case {
    std::string flags, message;
  } cases[] = {
      {"--record " + dir_ + "fifo.csv",
       "cannot open the record " + dir_ + "fifo.csv: not a regular file"},
      {"--record /dev/null", "cannot open the record /dev/null: not a regular file"},
      {"--log " + dir_ + "logs",
       "cannot write the log " + dir_ + "logs/COM101.log: not a regular file"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cli("program " + firmware_ + " --sim 1 --lang en " + c.flags), 1)
        << c.flags << out_ << err_;
    EXPECT_NE(err_.find(c.message), std::string::npos) << c.flags << "\n" << err_;
    EXPECT_FALSE(Out("programmed")) << out_;
  }
}

}  // namespace
