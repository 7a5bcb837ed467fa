// The production line database against a real PostgreSQL server that the
// fixture starts itself: stations sharing one series, stations that die,
// a server that goes away, and the line commands.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "core/work/line_database.h"
#include "pg_server.h"
#include "sim_process.h"

namespace qzisp {
namespace {

constexpr const char* kModel = "QZ52R710T4";

class LineDatabaseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::SuiteServer::Start(); }
  static void TearDownTestSuite() { test::SuiteServer::Stop(); }
  void SetUp() override {
    if (!test::SuiteServer::Get()) GTEST_SKIP() << test::SuiteServer::Reason();
    char tmpl[] = "/tmp/qzisp-line-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    dir_ += '/';
    firmware_ = std::string(QZISP_RESOURCES) + "/samples/demo-fw.hex";
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  static std::string Url() { return test::SuiteServer::Get()->SocketUrl(); }
  // The URL as a shell word (it holds '&').
  static std::string Quoted() { return "'" + Url() + "'"; }
  // A series of its own for each test, from 0x502 in steps of 1.
  void InitSeries(const std::string& name) {
    NewSeries series;
    series.Name = name;
    series.Model = kModel;
    SetSerialValue(series.Start.Sn, 0x502);
    SetSerialValue(series.Start.Id, 0x10);
    bool created = false;
    std::string error;
    ASSERT_TRUE(LineInit(Url(), series, created, error)) << error;
    ASSERT_TRUE(created);
  }
  static std::unique_ptr<SqlSeriesStore> Station(const std::string& series,
                                                 const std::string& station) {
    return OpenLineSeriesStore({Url(), series, station});
  }
  static SerialRequest Request(unsigned task = 0) { return {kModel, task, ""}; }
  // Each number of the series with its state.
  std::map<std::uint64_t, std::string> States(const std::string& series) {
    std::string error;
    auto c = PgConnection::Open(Url(), error);
    EXPECT_TRUE(c) << error;
    std::map<std::uint64_t, std::string> out;
    if (!c) return out;
    auto r = c->Exec("SELECT sn, state FROM qzisp_number WHERE series = $1", {series});
    EXPECT_TRUE(r.Ok()) << r.Error();
    for (int i = 0; i < r.Rows(); ++i)
      out[static_cast<std::uint64_t>(std::stoll(r.Get(i, 0)))] = r.Get(i, 1);
    return out;
  }
  int Count(const std::string& sql, const std::string& series) {
    std::string error;
    auto c = PgConnection::Open(Url(), error);
    auto r = c->Exec(sql, {series});
    EXPECT_TRUE(r.Ok()) << r.Error();
    return r.Ok() ? std::stoi(r.Get(0, 0)) : -1;
  }

  pid_t Start(const std::string& args, const std::string& name) {
    const std::string cmd = "exec " + std::string(QZISP_BIN_DIR) + "/qzisp-cli " + args + " >" +
                            dir_ + name + ".out 2>" + dir_ + name + ".err </dev/null";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("QZISP_PROFILE", (dir_ + name + ".ini").c_str(), 1);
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
  int Cli(const std::string& args) { return Wait(Start(args, "cli")); }
  std::string Out(const std::string& name = "cli") const { return Read(dir_ + name + ".out"); }
  std::string Err(const std::string& name = "cli") const { return Read(dir_ + name + ".err"); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir_, firmware_;
  CycleRecord record_;
};

// Every process of the server stopped (SIGSTOP: it neither answers nor
// closes its connections) or let go on.
void FreezeServer(bool freeze) {
  std::ifstream pidFile(test::SuiteServer::Get()->Dir() + "/data/postmaster.pid");
  pid_t postmaster = 0;
  pidFile >> postmaster;
  ASSERT_GT(postmaster, 0);
  std::vector<pid_t> pids = {postmaster};
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(e.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("PPid:", 0) == 0 && std::stoi(line.substr(5)) == postmaster)
        pids.push_back(std::stoi(name));
  }
  for (pid_t p : pids) ::kill(p, freeze ? SIGSTOP : SIGCONT);
}

TEST_F(LineDatabaseTest, StationsShareOneSeriesAndAReturnedNumberGoesToTheNextChipAnywhere) {
  InitSeries("share");
  auto a = Station("share", "A");
  auto b = Station("share", "B");
  std::string error;
  Reservation ra, rb, rc;
  ASSERT_TRUE(a->Reserve(Request(0), ra, error)) << error;
  ASSERT_TRUE(b->Reserve(Request(0), rb, error)) << error;
  EXPECT_EQ(SerialValue(ra.Values.Sn), 0x502u);
  EXPECT_EQ(SerialValue(ra.Values.Id), 0x10u);
  EXPECT_EQ(SerialValue(rb.Values.Sn), 0x503u);
  // A's chip fails: B's next chip takes its number, no gap.
  ASSERT_TRUE(a->Release(Request(0), ra, error)) << error;
  ASSERT_TRUE(b->Reserve(Request(1), rc, error)) << error;
  EXPECT_EQ(SerialValue(rc.Values.Sn), 0x502u);
  record_.Port = "COM7";
  record_.SerialNumber = "0000000000000503";
  ASSERT_TRUE(b->Commit(Request(0), rb, record_, error)) << error;
  record_.SerialNumber = "0000000000000502";
  ASSERT_TRUE(b->Commit(Request(1), rc, record_, error)) << error;
  record_.Message = "handshake failed";
  ASSERT_TRUE(a->RecordFailure(Request(0), record_, error)) << error;
  EXPECT_EQ(States("share"),
            (std::map<std::uint64_t, std::string>{{0x502, "programmed"}, {0x503, "programmed"}}));
  SeriesState next;
  ASSERT_TRUE(a->Status(kModel, next, error)) << error;
  EXPECT_EQ(SerialValue(next.Next.Sn), 0x504u);
  // A series is for one model.
  Reservation wrong;
  EXPECT_FALSE(a->Reserve({"QZ51V108", 0, ""}, wrong, error));
  EXPECT_NE(error.find("series \"share\" is for model QZ52R710T4, not QZ51V108"), std::string::npos)
      << error;

  ASSERT_EQ(Cli("line status " + Quoted() + " --series share"), 0) << Err();
  EXPECT_NE(Out().find("next SN 0000000000000504 (step 1)  ID 0000000000000012 (step 1)"),
            std::string::npos)
      << Out();
  EXPECT_NE(Out().find("numbers: programmed 2, reserved 0, returned 0, unknown 0"),
            std::string::npos)
      << Out();
  EXPECT_TRUE(std::regex_search(Out(), std::regex("  A +\\d{4}-\\d\\d-\\d\\d +0 +1\n"))) << Out();
  EXPECT_TRUE(std::regex_search(Out(), std::regex("  B +\\d{4}-\\d\\d-\\d\\d +2 +0\n"))) << Out();
  ASSERT_EQ(Cli("line report " + Quoted() + " --series share --station B --csv --since 2000-01-01"),
            0)
      << Err();
  EXPECT_TRUE(
      std::regex_search(Out(), std::regex(",B,1,share,COM7,,,0x0000,0000000000000502,,pass,")))
      << Out();
  const std::string report = Out();
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 3) << report;
  EXPECT_EQ(Out().find(test::PgServer::kPassword), std::string::npos);
}

// A station process that died holding a number: when the station starts
// again the number becomes "unknown" and is reported, never handed out.
TEST_F(LineDatabaseTest, AStationThatDiedLeavesItsNumberUnknownAndNeverReused) {
  InitSeries("crash");
  const pid_t child = ::fork();
  if (child == 0) {
    auto s = Station("crash", "S1");
    Reservation r;
    std::string error;
    ::_exit(s->Reserve(Request(3), r, error) ? 0 : 1);
  }
  ASSERT_EQ(Wait(child), 0);
  // Another station does not touch S1's reservation.
  auto other = Station("crash", "S2");
  Reservation r;
  std::string error;
  ASSERT_TRUE(other->Reserve(Request(0), r, error)) << error;
  EXPECT_EQ(SerialValue(r.Values.Sn), 0x503u);
  EXPECT_TRUE(r.Lost.empty());
  EXPECT_EQ(States("crash")[0x502], "reserved");
  // S1 starts again.
  auto again = Station("crash", "S1");
  ASSERT_TRUE(again->Reserve(Request(0), r, error)) << error;
  EXPECT_EQ(SerialValue(r.Values.Sn), 0x504u);
  ASSERT_EQ(r.Lost.size(), 1u);
  EXPECT_EQ(SerialValue(r.Lost[0].Values.Sn), 0x502u);
  EXPECT_EQ(r.Lost[0].Holder, "station S1 task 3 pid " + std::to_string(child));
  ASSERT_TRUE(again->Release(Request(0), r, error)) << error;
  ASSERT_TRUE(again->Reserve(Request(0), r, error)) << error;
  EXPECT_EQ(SerialValue(r.Values.Sn), 0x504u) << "the unknown number 0x502 must not come back";
  // A station that is down for good: the operator recovers it.
  ASSERT_EQ(Cli("line recover " + Quoted() + " --series crash --station S2"), 0) << Err();
  EXPECT_NE(Out().find("unknown: SN 0000000000000503 ID 0000000000000011 (station S2 task 0 pid"),
            std::string::npos)
      << Out();
  EXPECT_EQ(States("crash"), (std::map<std::uint64_t, std::string>{
                                 {0x502, "unknown"}, {0x503, "unknown"}, {0x504, "reserved"}}));
}

// The server goes away: a reservation fails (nothing may be programmed),
// a commit that cannot be stored is settled as "unknown" once the server
// answers again, and no message shows the password.
TEST_F(LineDatabaseTest, ARestartCostsNoChipAndAGivenUpCommitNeverFreesItsNumber) {
  InitSeries("lost");
  auto s = Station("lost", "L");
  std::string error;
  Reservation r;
  ASSERT_TRUE(s->Reserve(Request(0), r, error)) << error;
  ASSERT_TRUE(test::SuiteServer::Get()->Restart());
  // The commit meets the dead connection, connects anew and is stored once.
  ASSERT_TRUE(s->Commit(Request(0), r, record_, error)) << error;
  EXPECT_EQ(States("lost")[0x502], "programmed");
  EXPECT_EQ(Count("SELECT count(*) FROM qzisp_record WHERE series = $1", "lost"), 1);
  // So does the next reservation, and says so for the task's log.
  ASSERT_TRUE(test::SuiteServer::Get()->Restart());
  Reservation again;
  ASSERT_TRUE(s->Reserve(Request(0), again, error)) << error;
  EXPECT_EQ(SerialValue(again.Values.Sn), 0x503u);
  EXPECT_NE(again.Notice.find("the connection was made anew"), std::string::npos) << again.Notice;

  // A commit given up (the server stopped answering and the task is
  // stopped): the server may still carry it out when it wakes (the statement
  // was sent whole), or never have had it. Either way the number is never
  // handed out again: programmed, or unknown and heard of.
  std::atomic<int> stop{1};
  SerialRequest stopping = Request(0);
  stopping.Stop = &stop;
  FreezeServer(true);
  EXPECT_FALSE(s->Commit(stopping, again, record_, error));
  FreezeServer(false);
  EXPECT_NE(error.find("the line database postgresql://qzisp:***@/postgres?host="),
            std::string::npos)
      << error;
  EXPECT_EQ(error.find(test::PgServer::kPassword), std::string::npos) << error;
  // The next reservation connects and settles it.
  Reservation next;
  ASSERT_TRUE(s->Reserve(Request(0), next, error)) << error;
  EXPECT_EQ(SerialValue(next.Values.Sn), 0x504u);
  const std::string state = States("lost")[0x503];
  if (state == "unknown") {
    ASSERT_EQ(next.Lost.size(), 1u);
    EXPECT_EQ(SerialValue(next.Lost[0].Values.Sn), 0x503u);
  } else {
    EXPECT_EQ(state, "programmed");
    EXPECT_TRUE(next.Lost.empty());
  }

  // A server that cannot be reached: nothing is reserved.
  auto away = Station("lost", "L");
  away = OpenLineSeriesStore(
      {std::regex_replace(Url(), std::regex("port=\\d+"), "port=1"), "lost", "L"});
  Reservation none;
  EXPECT_FALSE(away->Reserve(Request(0), none, error));
  EXPECT_NE(error.find("cannot reach the line database postgresql://qzisp:***@"), std::string::npos)
      << error;
  EXPECT_EQ(error.find(test::PgServer::kPassword), std::string::npos) << error;

  // A wrong password is refused without showing what was given.
  const std::string wrong =
      std::regex_replace(Url(), std::regex(test::PgServer::kPassword), "Wr0ngSecret");
  EXPECT_EQ(Cli("line status '" + wrong + "'"), 1);
  EXPECT_NE(Err().find("cannot reach the line database postgresql://qzisp:***@/postgres"),
            std::string::npos)
      << Err();
  EXPECT_EQ(Err().find("Wr0ngSecret"), std::string::npos) << Err();
}

// Four stations, ten simulated chips each, on one series; one station is
// killed mid-batch and started again. No number is on two chips, every
// number is programmed with its record row or "unknown", and the series
// has no gap other than those.
TEST_F(LineDatabaseTest, FourStationsOneKilledMidBatch) {
  InitSeries("four");
  auto args = [&](int k) {
    return "program " + firmware_ + " --sim 10 --lang en --line " + Quoted() +
           " --series four --station S" + std::to_string(k);
  };
  std::vector<pid_t> pids;
  for (int k = 0; k < 4; ++k) pids.push_back(Start(args(k), "s" + std::to_string(k)));
  // Kill station 3 once it has programmed something.
  for (int i = 0;
       i < 400 &&
       Count("SELECT count(*) FROM qzisp_record WHERE series = $1 AND station = 'S3'", "four") == 0;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::kill(pids[3], SIGKILL);
  Wait(pids[3]);
  const pid_t again = Start(args(3) + " --json", "s3again");
  for (int k = 0; k < 3; ++k) EXPECT_EQ(Wait(pids[k]), 0) << Out("s" + std::to_string(k));
  EXPECT_EQ(Wait(again), 0) << Out("s3again") << Err("s3again");

  // The chips still there: those of the three stations and of the restart.
  std::multiset<std::uint64_t> onChips;
  for (const char* name : {"s0", "s1", "s2", "s3again"})
    for (const auto& sn : test::SimChipSerials(Out(name) + Err(name)))
      onChips.insert(std::stoull(sn, nullptr, 16));
  EXPECT_EQ(onChips.size(), 40u);
  EXPECT_EQ(std::set<std::uint64_t>(onChips.begin(), onChips.end()).size(), onChips.size())
      << "a number is on two chips";
  const auto states = States("four");
  for (auto sn : onChips) EXPECT_EQ(states.at(sn), "programmed") << std::hex << sn;
  int programmed = 0;
  for (const auto& [sn, state] : states) {
    EXPECT_TRUE(state == "programmed" || state == "unknown") << std::hex << sn << " " << state;
    programmed += state == "programmed";
  }
  // Every programmed number has its record row; the series runs without a
  // hole from its start.
  EXPECT_EQ(
      Count("SELECT count(DISTINCT seq) FROM qzisp_record WHERE series = $1 AND result = 'pass'",
            "four"),
      programmed);
  EXPECT_EQ(states.begin()->first, 0x502u);
  EXPECT_EQ(states.rbegin()->first, 0x502u + states.size() - 1);
  EXPECT_NE(Err("s3again").find("line database postgresql://qzisp:***@"), std::string::npos)
      << Err("s3again");
  // The station that came back heard of every number its killed run left
  // unknown, each in a "lost" object naming the port that held it.
  const std::string json = Out("s3again");
  std::regex lost(
      "\\{\"type\":\"lost\",[^\n]*\"port\":\"COM1\\d\\d\"[^\n]*"
      "\"serial_number\":\"(\\w{16})\"");
  std::set<std::uint64_t> heard;
  for (auto it = std::sregex_iterator(json.begin(), json.end(), lost); it != std::sregex_iterator();
       ++it)
    heard.insert(std::stoull((*it)[1], nullptr, 16));
  std::set<std::uint64_t> unknown;
  for (const auto& [sn, state] : states)
    if (state == "unknown") unknown.insert(sn);
  RecordProperty("numbers_lost_and_heard", std::to_string(heard.size()));
  EXPECT_EQ(heard, unknown) << json;
}

TEST_F(LineDatabaseTest, LineCommandsRefuseBadInput) {
  InitSeries("usage");
  struct Case {
    std::string args;
    int status;
    std::string message;
  } cases[] = {
      {"line", 2, "usage:"},
      {"line flush " + Quoted(), 2, "line what?"},
      {"line init " + Quoted() + " --model QZ52R710T4", 2, "--series NAME"},
      {"line init " + Quoted() + " --series x", 2, "--model M"},
      {"line init " + Quoted() + " --series x --model NOPE", 2,
       "no model description for \"NOPE\""},
      {"line init " + Quoted() + " --series x --model QZ52R710T4 --sn 12G", 2, "--sn takes"},
      {"line init " + Quoted() + " --series x --model QZ52R710T4 --id-step 99999", 2,
       "--id-step takes"},
      {"line status", 2, "no line database"},
      {"line report " + Quoted() + " --since yesterday", 2, "--since takes a date"},
      {"line recover " + Quoted() + " --series usage", 2, "--station NAME"},
      {"line status " + Quoted() + " --series nothere", 1, "no series \"nothere\""},
      {"program " + firmware_ + " --sim 1 --line " + Quoted() + "", 2, "needs a series"},
      {"program " + firmware_ + " --sim 1 --line " + Quoted() + " --series nothere", 1,
       "no series \"nothere\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cli(c.args), c.status) << c.args << "\n" << Out() << Err();
    EXPECT_NE(Err().find(c.message), std::string::npos) << c.args << "\nstderr: " << Err();
    EXPECT_EQ(Err().find(test::PgServer::kPassword), std::string::npos) << Err();
  }
  // Initialising an existing series leaves it alone.
  ASSERT_EQ(Cli("line init " + Quoted() + " --series usage --model QZ52R710T4 --sn 9999"), 0)
      << Err();
  EXPECT_NE(Out().find("series usage exists"), std::string::npos) << Out();
  ASSERT_EQ(Cli("line status " + Quoted() + " --series usage"), 0) << Err();
  EXPECT_NE(Out().find("next SN 0000000000000502"), std::string::npos) << Out();
}

// A station needs only to read and write rows: it creates no schema, it
// says when the database has none or another version, and a role granted
// nothing more programs chips.
TEST_F(LineDatabaseTest, AStationChangesNoSchemaAndARoleThatOnlyReadsAndWritesRowsSuffices) {
  std::string error;
  auto admin = PgConnection::Open(Url(), error);
  ASSERT_TRUE(admin) << error;
  const std::string db = "station_role_" + std::to_string(::getpid());
  ASSERT_TRUE(admin->Exec("DROP DATABASE IF EXISTS " + db).Ok());
  ASSERT_TRUE(admin->Exec("CREATE DATABASE " + db).Ok());
  const auto on = [&](const std::string& user, const std::string& password) {
    std::string url = Url();
    url.replace(url.find("://") + 3, url.find('@') - url.find("://") - 3, user + ":" + password);
    url.replace(url.find("@/postgres?"), 11, "@/" + db + "?");
    return url;
  };
  const std::string owner = on(test::PgServer::kUser, test::PgServer::kPassword);
  const auto tables = [&] {
    auto c = PgConnection::Open(owner, error);
    auto r = c->Exec("SELECT count(*) FROM pg_tables WHERE tablename LIKE 'qzisp%'");
    return r.Ok() ? std::stoi(r.Get(0, 0)) : -1;
  };

  // An empty database: the station is told to run line init and leaves it empty.
  Reservation r;
  auto early = OpenLineSeriesStore({owner, "s", "A"});
  EXPECT_FALSE(early->Reserve(Request(), r, error));
  EXPECT_NE(error.find("run 'qzisp-cli line init' once"), std::string::npos) << error;
  EXPECT_EQ(tables(), 0);

  NewSeries series;
  series.Name = "s";
  series.Model = kModel;
  SetSerialValue(series.Start.Sn, 0x700);
  bool created = false;
  ASSERT_TRUE(LineInit(owner, series, created, error)) << error;
  auto db_admin = PgConnection::Open(owner, error);
  ASSERT_TRUE(db_admin) << error;
  for (const char* sql : {
           "DROP ROLE IF EXISTS qzisp_station_only",
           "CREATE ROLE qzisp_station_only LOGIN PASSWORD 'station-pw'",
           "REVOKE CREATE ON SCHEMA public FROM PUBLIC",
           "GRANT SELECT, INSERT, UPDATE ON qzisp_schema, qzisp_series, qzisp_number, qzisp_record "
           "TO qzisp_station_only",
       })
    ASSERT_TRUE(db_admin->Exec(sql).Ok()) << sql;

  auto station = OpenLineSeriesStore({on("qzisp_station_only", "station-pw"), "s", "A"});
  for (std::uint64_t want : {0x700u, 0x701u}) {
    ASSERT_TRUE(station->Reserve(Request(), r, error)) << error;
    EXPECT_EQ(SerialValue(r.Values.Sn), want);
    CycleRecord rec;
    rec.Success = true;
    ASSERT_TRUE(station->Commit(Request(), r, rec, error)) << error;
  }

  // Another version: a station of this program refuses to work on it.
  struct Case {
    int version;
    std::string message;
  } cases[] = {{3, "this program needs 4: run 'qzisp-cli line init'"},
               {99, "this program knows 4: update the program"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(
        db_admin->Exec("UPDATE qzisp_schema SET version = " + std::to_string(c.version)).Ok());
    auto other = OpenLineSeriesStore({on("qzisp_station_only", "station-pw"), "s", "B"});
    EXPECT_FALSE(other->Reserve(Request(), r, error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  ASSERT_TRUE(db_admin->Exec("UPDATE qzisp_schema SET version = 2").Ok());
  // The stations' role cannot change the tables, and says which right it lacks.
  EXPECT_FALSE(LineInit(on("qzisp_station_only", "station-pw"), series, created, error));
  EXPECT_NE(error.find("permission denied"), std::string::npos) << error;
  ASSERT_TRUE(LineInit(owner, series, created, error)) << error;  // upgrades it
  auto after = OpenLineSeriesStore({on("qzisp_station_only", "station-pw"), "s", "B"});
  ASSERT_TRUE(after->Reserve(Request(), r, error)) << error;
  EXPECT_EQ(SerialValue(r.Values.Sn), 0x702u);
  db_admin.reset();
  station.reset();
  after.reset();
  early.reset();
  EXPECT_TRUE(admin->Exec("DROP DATABASE " + db + " WITH (FORCE)").Ok());
}

// A server that stops answering in the middle of a run, and a series row
// locked by someone else: Ctrl-C still ends the station at once, and no
// number the waiting calls may have taken is handed out again.
TEST_F(LineDatabaseTest, CtrlCEndsAStationWhoseDatabaseStoppedAnswering) {
  for (const bool freeze : {true, false}) {
    const std::string series = freeze ? "frozen" : "locked";
    InitSeries(series);
    const pid_t cli = Start("program " + firmware_ + " --sim 2 --repeat --interval 0 --line " +
                                Quoted() + " --series " + series + " --station F",
                            series);
    const std::string programmed =
        "SELECT count(*) FROM qzisp_number WHERE series = $1 AND state = 'programmed'";
    for (int i = 0; i < 600 && Count(programmed, series) < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_GE(Count(programmed, series), 2) << Err(series);
    std::string error;
    auto holder = PgConnection::Open(Url(), error);
    ASSERT_TRUE(holder) << error;
    if (freeze) {
      FreezeServer(true);
    } else {
      ASSERT_TRUE(holder->Exec("BEGIN").Ok());
      ASSERT_TRUE(
          holder->Exec("SELECT * FROM qzisp_series WHERE name = $1 FOR UPDATE", {series}).Ok());
    }
    // Both tasks reach the database within a cycle and wait for it there.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto interrupted = std::chrono::steady_clock::now();
    ::kill(cli, SIGINT);
    int status = 0;
    bool ended = false;
    // Well below the 10 s of the server's lock wait and the 30 s after
    // which a call gives up a silent server by itself: an end within it is
    // the stop's doing.
    for (int i = 0; i < 80 && !ended; ++i) {
      ended = ::waitpid(cli, &status, WNOHANG) == cli;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - interrupted).count();
    if (freeze) FreezeServer(false);
    holder.reset();
    if (!ended) {
      ::kill(cli, SIGKILL);
      ::waitpid(cli, &status, 0);
    }
    ASSERT_TRUE(ended) << series << ": still running " << seconds << " s after Ctrl-C\n"
                       << Err(series);
    RecordProperty("seconds_to_end_after_ctrl_c_" + series, std::to_string(seconds));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << series << " " << status << "\n"
                                                                 << Err(series);

    // The station again, with the server back: what the waiting calls left
    // is unknown or returned, never reserved, and the series goes on past it.
    ASSERT_EQ(Cli("program " + firmware_ + " --sim 1 --line " + Quoted() + " --series " + series +
                  " --station F"),
              0)
        << Err();
    std::set<std::string> states;
    for (const auto& [sn, state] : States(series)) states.insert(state);
    EXPECT_EQ(states.count("reserved"), 0u) << series;
    EXPECT_EQ(
        Count("SELECT count(*) - count(DISTINCT sn) FROM qzisp_number WHERE series = $1", series),
        0);
  }
}

// What the database holds is printed to a terminal with its control
// characters escaped: a station named to clear the screen does not.
TEST_F(LineDatabaseTest, StoredTextsCannotDriveTheTerminalTheyArePrintedOn) {
  InitSeries("escape");
  ASSERT_EQ(Cli("program " + firmware_ + " --sim 1 --line " + Quoted() +
                " --series escape --station \"$(printf 'S\\033[2J')\""),
            0)
      << Err();
  // The station's own start line, on a terminal (script gives the command
  // one) and into a file.
  EXPECT_EQ(Out().find("\x1b[2J"), std::string::npos) << Out();
  const std::string cli =
      std::string(QZISP_BIN_DIR) + "/qzisp-cli line status " + Quoted() + " --series escape";
  ASSERT_EQ(std::system((cli + " >" + dir_ + "plain.txt").c_str()), 0);
  ASSERT_EQ(std::system(("script -qec \"" + cli + "\" /dev/null >" + dir_ + "tty.txt").c_str()), 0);
  const std::string tty = Read(dir_ + "tty.txt");
  EXPECT_EQ(tty.find("\x1b[2J"), std::string::npos) << tty;
  EXPECT_NE(tty.find("S\\x1B[2J"), std::string::npos) << tty;
  EXPECT_NE(Read(dir_ + "plain.txt").find("S\x1b[2J"), std::string::npos);
}

// The server restarted under a running station: the run goes on by itself,
// no chip fails for it and every chip has its own number.
TEST_F(LineDatabaseTest, ARepeatRunGoesOnThroughAServerRestart) {
  InitSeries("restart");
  const pid_t cli = Start("program " + firmware_ + " --sim 2 --repeat --interval 0 --line " +
                              Quoted() + " --series restart --station R --record " + dir_ +
                              "rec.csv --log " + dir_ + "logs --json",
                          "restart");
  const std::string programmed =
      "SELECT count(*) FROM qzisp_number WHERE series = $1 AND state = 'programmed'";
  const auto waitFor = [&](int count) {
    for (int i = 0; i < 600 && Count(programmed, "restart") < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return Count(programmed, "restart") >= count;
  };
  ASSERT_TRUE(waitFor(2)) << Err("restart");
  // What ps shows every local user of the running station.
  const std::string cmdline = Read("/proc/" + std::to_string(cli) + "/cmdline");
  EXPECT_NE(cmdline.find("--series"), std::string::npos) << cmdline;
  EXPECT_EQ(cmdline.find(test::PgServer::kPassword), std::string::npos) << cmdline;
  ASSERT_TRUE(test::SuiteServer::Get()->Restart());
  const int before = Count(programmed, "restart");
  ASSERT_TRUE(waitFor(before + 4)) << Err("restart");
  ::kill(cli, SIGINT);
  EXPECT_EQ(Wait(cli), 130) << Err("restart");
  EXPECT_EQ(
      Count("SELECT count(*) FROM qzisp_record WHERE series = $1 AND result = 'fail'", "restart"),
      0)
      << Out("restart");
  EXPECT_EQ(
      Count("SELECT count(*) - count(DISTINCT sn) FROM qzisp_number WHERE series = $1", "restart"),
      0);
  // No output, kept log or record line of the run holds the password.
  std::vector<std::string> places = {dir_ + "restart.out", dir_ + "restart.err", dir_ + "rec.csv"};
  for (const auto& e : std::filesystem::directory_iterator(dir_ + "logs"))
    places.push_back(e.path().string());
  ASSERT_GE(places.size(), 4u);
  for (const auto& place : places) {
    const std::string text = Read(place);
    EXPECT_FALSE(text.empty()) << place;
    EXPECT_EQ(text.find(test::PgServer::kPassword), std::string::npos) << place;
  }
}

}  // namespace
}  // namespace qzisp
