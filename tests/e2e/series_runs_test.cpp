// The series as line engineers and operators meet it through qzisp-cli on
// simulated chips: starts set back, two processes with different steps,
// projects with flags, one profile reached by several paths or rewritten
// from an old copy, a line database given series flags, and chips that
// fail during their option write. Every chip gets its own number.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "core/common/time_format.h"
#include "core/work/line_database.h"
#include "core/work/production_record.h"
#include "core/work/series_store.h"
#include "pg_server.h"
#include "sim_process.h"
#include "temp_dir.h"

namespace qzisp {
namespace {

constexpr const char* kModel = "QZ52R710T4";

class SeriesRunsTest : public ::testing::Test {
 protected:
  void SetUp() override { firmware_ = std::string(QZISP_RESOURCES) + "/samples/demo-fw.hex"; }

  // Starts qzisp-cli (QZISP_PROFILE set to profile); Wait collects it.
  pid_t Start(const std::string& args, const std::string& name, const std::string& profile = "") {
    const std::string cmd = "exec " + std::string(QZISP_BIN_DIR) + "/qzisp-cli " + args + " >" +
                            Path(name) + ".out 2>" + Path(name) + ".err </dev/null";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("QZISP_PROFILE", (profile.empty() ? Path("unused.ini") : profile).c_str(), 1);
      ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  }
  static int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int Run(const std::string& args, const std::string& name, const std::string& profile = "") {
    return Wait(Start(args, name, profile));
  }
  std::string Out(const std::string& name) const { return Read(Path(name) + ".out"); }
  std::string Err(const std::string& name) const { return Read(Path(name) + ".err"); }
  std::string Path(const std::string& name) const { return dir_.Path(name); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string Program(const std::string& profile, const std::string& extra, int chips = 2) {
    return "program " + firmware_ + " --sim " + std::to_string(chips) +
           " --lang en --option --profile " + profile + " " + extra;
  }
  // Each run's chips into seen; a number on two chips fails the test.
  void Collect(const std::string& name, std::set<std::string>& seen, std::size_t chips) {
    const auto serials = test::SimChipSerials(Out(name));
    EXPECT_EQ(serials.size(), chips) << Out(name) << Err(name);
    for (const auto& s : serials)
      EXPECT_TRUE(seen.insert(s).second) << s << " on two chips\n" << Out(name);
  }

  void FailThenPass(const std::string& fault, const std::string& p, const std::string& extra,
                    const std::string& record, int k);

  test::TempDir dir_{"qzisp-series-runs"};
  std::string firmware_;
};

TEST_F(SeriesRunsTest, AStartSetBackOnTheCommandLineContinuesTheSeriesAndSaysSo) {
  const std::string p = Path("p.ini");
  std::set<std::string> seen;
  const char* runs[] = {"--sn 100 --sn-step 1", "--sn 101", "--sn 100", "--sn FF"};
  int k = 0;
  for (const char* flags : runs) {
    const std::string name = "run" + std::to_string(++k);
    ASSERT_EQ(Run(Program(p, flags), name), 0) << Out(name) << Err(name);
    Collect(name, seen, 2);
  }
  EXPECT_NE(
      Out("run2").find("serial numbers up to 0x0000000000000101 are used; the series continues at "
                       "0x0000000000000102"),
      std::string::npos)
      << Out("run2");
  // What the settings line shows is what the chips get.
  EXPECT_NE(Out("run4").find("SN 0000000000000106 step 1"), std::string::npos) << Out("run4");
  EXPECT_EQ(seen, (std::set<std::string>{"0000000000000100", "0000000000000101", "0000000000000102",
                                         "0000000000000103", "0000000000000104", "0000000000000105",
                                         "0000000000000106", "0000000000000107"}));
  // The machine's series as a line's is seen.
  ASSERT_EQ(Run("series status --profile " + p, "status"), 0) << Err("status");
  EXPECT_NE(Out("status").find("next SN 0000000000000108 (step 1)"), std::string::npos)
      << Out("status");
  EXPECT_NE(Out("status").find("SN handed out 0000000000000100 to 0000000000000107"),
            std::string::npos)
      << Out("status");
  EXPECT_NE(Out("status").find("numbers: programmed 8, reserved 0, returned 0, unknown 0"),
            std::string::npos)
      << Out("status");
  ASSERT_EQ(Run("series report --csv --profile " + p, "report"), 0) << Err("report");
  EXPECT_TRUE(
      std::regex_search(Out("report"), std::regex(",COM10[12],QZ52R710T4,[^\n]*,0000000000000106,"
                                                  "0000000000000000,pass,")))
      << Out("report");
  EXPECT_EQ(Run("series status --profile " + Path("none.ini"), "none"), 2);
  // Three processes at once with different starts.
  const pid_t a = Start(Program(p, "--sn 100"), "a"), b = Start(Program(p, "--sn 200"), "b"),
              c = Start(Program(p, "--sn 100"), "c");
  for (pid_t pid : {a, b, c}) EXPECT_EQ(Wait(pid), 0);
  for (const char* name : {"a", "b", "c"}) Collect(name, seen, 2);
}

// Process B, started just after A set a step, uses A's step, and never
// writes its own stale copy back.
TEST_F(SeriesRunsTest, AStepSetByOneProcessIsTheStepOfAnotherStartedWithoutFlags) {
  const std::string p = Path("p.ini");
  ASSERT_EQ(Run(Program(p, "--sn 400 --sn-step 0", 1), "fixed"), 0) << Err("fixed");
  EXPECT_NE(Out("fixed").find("SN 0000000000000400 step 0 (fixed, no series)"), std::string::npos)
      << Out("fixed");
  const pid_t a = Start(Program(p, "--sn 500 --sn-step 1", 4), "a");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const pid_t b = Start(Program(p, "", 4), "b");
  EXPECT_EQ(Wait(a), 0) << Err("a");
  EXPECT_EQ(Wait(b), 0) << Err("b");
  std::set<std::string> seen;
  Collect("a", seen, 4);
  Collect("b", seen, 4);
  EXPECT_NE(Read(p).find("SnStep=1\n"), std::string::npos) << Read(p);
}

TEST_F(SeriesRunsTest, FlagsGivenWithAProjectWinOverItOrAreRefused) {
  // A project of model QZ52R710T4 with SN 0x1000, step 0.
  const std::string maker = Path("maker.ini");
  std::ofstream(maker) << "[Settings]\nMCU=" << kModel << "\n[" << kModel
                       << "]\nSaveConfig=1\nOPTION0_0X01=16\nSnStep=0\nIdStep=0\n";
  ASSERT_EQ(Run("project save " + Path("P.qzf") + " --from " + firmware_, "save", maker), 0)
      << Err("save");
  const std::string p = Path("p.ini"), project = Path("P.qzf");
  const std::string run = "program " + project + " --sim 3 --lang en --option --profile " + p;
  ASSERT_EQ(Run(run + " --sn 2000 --sn-step 1 --id 55 --vol 3.3", "flags"), 0)
      << Out("flags") << Err("flags");
  EXPECT_NE(Out("flags").find("3.3 V"), std::string::npos) << Out("flags");
  EXPECT_NE(Out("flags").find("SN 0000000000002000 step 1, ID 0000000000000055"), std::string::npos)
      << Out("flags");
  std::set<std::string> seen;
  Collect("flags", seen, 3);
  EXPECT_EQ(seen,
            (std::set<std::string>{"0000000000002000", "0000000000002001", "0000000000002002"}));
  // The project alone proposes its start 0x1000 to the series, which is past
  // it; its step of 0 does not stop the series counting.
  ASSERT_EQ(Run(run, "alone"), 0) << Err("alone");
  EXPECT_NE(Out("alone").find("the series continues at 0x0000000000002003"), std::string::npos)
      << Out("alone");
  EXPECT_NE(Out("alone").find("SN 0000000000002003 step 1"), std::string::npos) << Out("alone");
  Collect("alone", seen, 3);
  struct {
    const char* flags;
    const char* message;
  } refused[] = {{"--model QZ51V108", "is for model QZ52R710T4; --model QZ51V108 contradicts it"},
                 {"--isp 2", "programs with ISP_V01; --isp 2 contradicts it"}};
  for (const auto& r : refused) {
    EXPECT_EQ(Run(run + " " + r.flags, "refused"), 2) << r.flags;
    EXPECT_NE(Err("refused").find(r.message), std::string::npos) << Err("refused");
  }
}

TEST_F(SeriesRunsTest, OneProfileByTwoPathsOrRewrittenFromAnOldCopyIsOneSeries) {
  const std::string real = Path("real.ini");
  std::ofstream(real) << "[" << kModel << "]\nSaveConfig=1\nOPTION0_0X01=8\nSnStep=1\n";
  ASSERT_EQ(::symlink(real.c_str(), Path("link.ini").c_str()), 0);
  ASSERT_EQ(::link(real.c_str(), Path("hard.ini").c_str()), 0);
  // The first use creates the store; the hard link, not written since,
  // finds it by its file. (Each write of a profile replaces its file, so a
  // hard link written through both names before any store exists is two
  // profiles already.)
  std::set<std::string> seen;
  ASSERT_EQ(Run(Program(real, ""), "first"), 0) << Err("first");
  Collect("first", seen, 2);
  for (int round = 0; round < 3; ++round) {
    const std::string n = std::to_string(round);
    const pid_t a = Start(Program(real, ""), "r" + n),
                b = Start(Program(Path("link.ini"), ""), "l" + n),
                c = Start(Program(Path("hard.ini"), ""), "h" + n);
    for (pid_t pid : {a, b, c}) EXPECT_EQ(Wait(pid), 0);
    for (const char* w : {"r", "l", "h"}) Collect(w + n, seen, 2);
    // An editor saves the copy it opened before this round.
    if (round == 0) std::filesystem::copy_file(real, Path("old.ini"));
    if (round == 1)
      std::filesystem::copy_file(Path("old.ini"), real,
                                 std::filesystem::copy_options::overwrite_existing);
  }
  EXPECT_EQ(seen.size(), 20u);
}

// A chip that fails during its option write may hold its number: the number
// is unknown, its record line carries it, and the next chip gets another.
// Runs a chip with the fault, then a good one, each on a qzisp-sim of its
// own listed in profile p; extra names the line database, if any.
void SeriesRunsTest::FailThenPass(const std::string& fault, const std::string& p,
                                  const std::string& extra, const std::string& record, int k) {
  for (const char* chip : {"bad", "good"}) {
    const std::string dumps = Path(std::string(chip) + std::to_string(k));
    std::filesystem::create_directory(dumps);
    const std::string faulty = std::string(chip) == "bad" ? " --fault " + fault : "";
    const std::string sim = "exec " + std::string(QZISP_BIN_DIR) + "/qzisp-sim --profile " + p +
                            " --count 1 --dump-dir " + dumps + faulty + " >/dev/null 2>&1";
    const pid_t s = ::fork();
    if (s == 0) {
      ::execl("/bin/sh", "sh", "-c", sim.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 200 && Read(p).find(",adapter") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int rc =
        Run("program " + firmware_ + " --port 1 --lang en --option --record " + record + extra,
            chip, p);
    EXPECT_EQ(rc, std::string(chip) == "bad" ? 1 : 0) << Out(chip) << Err(chip);
    ::kill(s, SIGTERM);
    Wait(s);
  }
  const std::string lines = Read(record);
  EXPECT_TRUE(std::regex_search(lines, std::regex(",0000000000008000,[0-9A-F]{16},fail,")))
      << lines;
  EXPECT_TRUE(std::regex_search(lines, std::regex(",0000000000008001,[0-9A-F]{16},pass,")))
      << lines;
}

TEST_F(SeriesRunsTest, AChipFailingDuringItsOptionWriteKeepsItsNumberToItself) {
  const char* faults[] = {"option-nack=0", "option-nack=1", "option-silent=1", "option-vanish=1",
                          "option-nack=7"};
  int k = 0;
  for (const char* fault : faults) {
    SCOPED_TRACE(fault);
    const std::string p = Path("f" + std::to_string(++k) + ".ini");
    std::ofstream(p) << "[" << kModel << "]\nSaveConfig=1\nISP_VER=2\nOPTION0_0X01=128\nSnStep=1\n";
    FailThenPass(fault, p, "", p + ".csv", k);
    std::string error;
    auto store = OpenProfileSeriesStore(p, error);
    ASSERT_TRUE(store) << error;
    SeriesState st;
    ASSERT_TRUE(store->Status(kModel, st, error)) << error;
    EXPECT_EQ(st.Unknown, 1);
    EXPECT_EQ(st.Programmed, 1);
  }
}

TEST_F(SeriesRunsTest, OnALineDatabaseAChipFailingAfterOptionPieceZeroKeepsItsNumberToItself) {
  test::PgServer server;
  std::string reason;
  if (!server.Start(false, false, reason)) GTEST_SKIP() << reason;
  NewSeries s;
  s.Name = "fail";
  s.Model = kModel;
  SetSerialValue(s.Start.Sn, 0x8000);
  bool created = false;
  std::string error;
  ASSERT_TRUE(LineInit(server.SocketUrl(), s, created, error)) << error;
  const std::string p = Path("line.ini");
  std::ofstream(p) << "[" << kModel << "]\nSaveConfig=1\nISP_VER=2\n";
  FailThenPass("option-nack=1", p, " --line '" + server.SocketUrl() + "' --series fail --station S",
               p + ".csv", 9);
  auto store = OpenLineSeriesStore({server.SocketUrl(), "fail", "S"});
  SeriesState st;
  ASSERT_TRUE(store->Status(kModel, st, error)) << error;
  EXPECT_EQ(st.Unknown, 1);
  EXPECT_EQ(st.Programmed, 1);
  std::string report;
  ReportFilter f;
  f.Csv = true;
  ASSERT_TRUE(store->Report(f, report, error)) << error;
  EXPECT_NE(report.find(",COM1,QZ52R710T4,"), std::string::npos) << report;
  EXPECT_TRUE(std::regex_search(report, std::regex(",0000000000008000,[0-9A-F]{16},fail,")))
      << report;
}

TEST_F(SeriesRunsTest, ALineDatabaseRefusesSeriesFlagsAndNamesWhereToChangeTheSeries) {
  test::PgServer server;
  std::string reason;
  if (!server.Start(false, false, reason)) GTEST_SKIP() << reason;
  NewSeries s;
  s.Name = "flags";
  s.Model = kModel;
  SetSerialValue(s.Start.Sn, 0x8000);
  bool created = false;
  std::string error;
  ASSERT_TRUE(LineInit(server.SocketUrl(), s, created, error)) << error;
  const std::string line = " --line '" + server.SocketUrl() + "' --series flags";
  for (const char* flag : {"--sn 100", "--sn-step 2", "--id 7", "--id-step 0"}) {
    EXPECT_EQ(Run(Program(Path("p.ini"), flag + line), "refused"), 2) << flag;
    EXPECT_NE(Err("refused").find("change it with 'qzisp-cli line'"), std::string::npos)
        << Err("refused");
  }
  ASSERT_EQ(Run(Program(Path("p.ini"), line), "ok"), 0) << Err("ok");
  std::set<std::string> seen;
  Collect("ok", seen, 2);
  EXPECT_EQ(seen, (std::set<std::string>{"0000000000008000", "0000000000008001"}));
}

// A station that dies after a chip's commit and before its record line (and
// one that dies holding a reservation): the next run that writes the record
// adds what the file lacks, once, and the rows name the port that held the
// numbers.
TEST_F(SeriesRunsTest, RowsACrashKeptFromTheRecordFileAreAddedAtTheNextStartOnce) {
  const std::string p = Path("p.ini"), rec = Path("rec.csv");
  ASSERT_EQ(Run(Program(p, "--sn 300 --sn-step 1 --record " + rec, 1), "first"), 0)
      << Out("first") << Err("first");
  int pipeFd[2];
  ASSERT_EQ(::pipe(pipeFd), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string e;
    auto store = OpenProfileSeriesStore(p, e);
    auto record = std::make_shared<ProductionRecord>();
    if (!store || !record->Open(rec)) ::_exit(2);
    store->SetRecord(record);
    const SerialRequest request{kModel, 7, "COM9"};
    Reservation passed, held;
    if (!store->Reserve(request, passed, e)) ::_exit(3);
    CycleRecord row;
    row.Time = FormatIsoTime(std::time(nullptr));
    row.Port = "COM9";
    row.Model = kModel;
    row.SerialNumber = SerialHex(passed.Values.Sn);
    row.Id = SerialHex(passed.Values.Id);
    row.Success = true;
    row.Code = "pass";
    row.RecordId = NewRecordId();
    if (!store->Commit(request, passed, row, e) || !store->Reserve(request, held, e)) ::_exit(4);
    const std::string numbers = row.SerialNumber + " " + SerialHex(held.Values.Sn);
    if (::write(pipeFd[1], numbers.data(), numbers.size()) != static_cast<ssize_t>(numbers.size()))
      ::_exit(5);
    ::_exit(0);  // as a kill: neither row reaches the file
  }
  ::close(pipeFd[1]);
  char buf[64] = {};
  const ssize_t n = ::read(pipeFd[0], buf, sizeof buf - 1);
  ::close(pipeFd[0]);
  ASSERT_EQ(Wait(child), 0);
  ASSERT_EQ(n, 33);
  const std::string passedSn(buf, 16), lostSn(buf + 17, 16);
  const auto rows = [&](const std::string& sn) {
    const std::string csv = Read(rec);
    std::size_t count = 0;
    for (std::size_t at = 0; (at = csv.find("," + sn + ",", at)) != std::string::npos; ++at)
      ++count;
    return count;
  };
  EXPECT_EQ(rows(passedSn), 0u);
  for (int run = 0; run < 2; ++run) {
    const std::string name = "next" + std::to_string(run);
    ASSERT_EQ(Run(Program(p, "--record " + rec, 1), name), 0) << Out(name) << Err(name);
    EXPECT_EQ(rows(passedSn), 1u) << Read(rec);
    EXPECT_EQ(rows(lostSn), 1u) << Read(rec);
  }
  EXPECT_TRUE(std::regex_search(
      Read(rec), std::regex(",COM9,QZ52R710T4,[^\n]*," + passedSn + ",[0-9A-F]{16},pass,")))
      << Read(rec);
  EXPECT_TRUE(std::regex_search(
      Read(rec), std::regex(",COM9,QZ52R710T4,[^\n]*," + lostSn + ",[0-9A-F]*,unknown,")))
      << Read(rec);
  // The first run that found them says so in its log.
  EXPECT_NE(Out("next0").find("2 record rows that " + rec + " lacked were added to it"),
            std::string::npos)
      << Out("next0");
  // Every line has the header's columns.
  ASSERT_EQ(std::system(("python3 -c \"import csv,sys; rows=list(csv.reader(open('" + rec +
                         "'))); sys.exit(any(len(r)!=len(rows[0]) for r in rows))\"")
                            .c_str()),
            0)
      << Read(rec);
}

// A line that moves its record file aside every shift: the next run's new
// file holds that run's rows only, none of those the old file took.
TEST_F(SeriesRunsTest, ARecordFileMovedAsideIsFollowedByANewOneWithOnlyTheNewRows) {
  const std::string p = Path("p.ini"), rec = Path("rec.csv");
  ASSERT_EQ(Run(Program(p, "--sn 400 --sn-step 1 --record " + rec, 3), "shift1"), 0)
      << Out("shift1") << Err("shift1");
  ASSERT_EQ(::rename(rec.c_str(), Path("shift1.csv").c_str()), 0);
  ASSERT_EQ(Run(Program(p, "--record " + rec, 2), "shift2"), 0) << Out("shift2") << Err("shift2");
  const auto lines = [](const std::string& text) {
    return std::count(text.begin(), text.end(), '\n');
  };
  EXPECT_EQ(lines(Read(Path("shift1.csv"))), 4) << Read(Path("shift1.csv"));
  EXPECT_EQ(lines(Read(rec)), 3) << Read(rec);
  EXPECT_EQ(Read(rec).find(",0000000000000400,"), std::string::npos) << Read(rec);
}

}  // namespace
}  // namespace qzisp
