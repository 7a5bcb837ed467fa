// The series store's contract, run against both engines: the SQLite store
// beside a profile and a real PostgreSQL server started by the fixture. A
// number once reserved is never reserved again, whatever start, step,
// failure or crash comes between.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "core/common/profile.h"
#include "core/work/line_database.h"
#include "core/work/series_store.h"
#include "pg_server.h"
#include "temp_dir.h"

namespace qzisp {
namespace {

constexpr const char* kModel = "QZ52R710T4";

enum class Engine { Sqlite, Postgres };

class SeriesStoreTest : public ::testing::TestWithParam<Engine> {
 protected:
  static void SetUpTestSuite() { test::SuiteServer::Start(); }
  static void TearDownTestSuite() { test::SuiteServer::Stop(); }

  void SetUp() override {
    if (GetParam() == Engine::Postgres && !test::SuiteServer::Get())
      GTEST_SKIP() << test::SuiteServer::Reason();
    Fresh("");
  }

  // A series of its own from 0x100 (ID 0x10), steps 1; Open() opens it.
  void Fresh(const std::string& suffix) {
    if (GetParam() == Engine::Postgres) {
      series_ = ::testing::UnitTest::GetInstance()->current_test_info()->name() + suffix;
      for (char& c : series_)
        if (c == '/') c = '_';
      NewSeries s;
      s.Name = series_;
      s.Model = kModel;
      SetSerialValue(s.Start.Sn, 0x100);
      SetSerialValue(s.Start.Id, 0x10);
      bool created = false;
      std::string error;
      ASSERT_TRUE(LineInit(test::SuiteServer::Get()->SocketUrl(), s, created, error)) << error;
    } else {
      // The profile's stored values seed the series on first use.
      profile_ = dir_.Path("profile" + suffix + ".ini");
      Profile p(profile_);
      std::uint8_t sn[8], id[8];
      SetSerialValue(sn, 0x100);
      SetSerialValue(id, 0x10);
      std::vector<Profile::Change> changes;
      for (unsigned i = 0; i < 8; ++i) {
        changes.push_back({kModel, Format2("OPTION0_0X%02X", i), std::to_string(sn[i])});
        changes.push_back({kModel, Format2("OPTION0_0X%02X", 8 + i), std::to_string(id[i])});
      }
      changes.push_back({kModel, "SnStep", "1"});
      changes.push_back({kModel, "IdStep", "1"});
      ASSERT_TRUE(p.Apply(changes));
    }
  }

  static std::string Format2(const char* f, unsigned v) {
    char b[32];
    std::snprintf(b, sizeof b, f, v);
    return b;
  }

  // A store of its own, as another process would have.
  std::unique_ptr<SerialSource> Open(const std::string& station = "A") {
    if (GetParam() == Engine::Postgres)
      return OpenLineSeriesStore({test::SuiteServer::Get()->SocketUrl(), series_, station});
    std::string error;
    auto s = OpenProfileSeriesStore(profile_, error);
    EXPECT_TRUE(s) << error;
    return s;
  }
  static SerialRequest Request(unsigned task = 0) {
    return {kModel, task, "COM" + std::to_string(task + 1)};
  }
  static std::uint64_t Reserve(SerialSource& s, Reservation& r, unsigned task = 0) {
    std::string error;
    EXPECT_TRUE(s.Reserve(Request(task), r, error)) << error;
    return SerialValue(r.Values.Sn);
  }
  static void Commit(SerialSource& s, const Reservation& r, unsigned task = 0) {
    std::string error;
    CycleRecord rec;
    rec.Success = true;
    rec.SerialNumber = SerialHex(r.Values.Sn);
    EXPECT_TRUE(s.Commit(Request(task), r, rec, error)) << error;
  }
  // Reserves and commits n chips; their serial numbers.
  static std::vector<std::uint64_t> Program(SerialSource& s, int n) {
    std::vector<std::uint64_t> out;
    for (int i = 0; i < n; ++i) {
      Reservation r;
      out.push_back(Reserve(s, r));
      Commit(s, r);
    }
    return out;
  }
  static StartOutcome Start(SerialSource& s, std::uint64_t sn) {
    std::uint8_t b[8];
    SetSerialValue(b, sn);
    StartOutcome o;
    std::string error;
    EXPECT_TRUE(s.SetStart(kModel, b, nullptr, o, error)) << error;
    return o;
  }
  static void Step(SerialSource& s, std::int32_t step) {
    std::string error;
    EXPECT_TRUE(s.SetSteps(kModel, &step, nullptr, error)) << error;
  }
  static std::string Report(SerialSource& s) {
    std::string out, error;
    ReportFilter f;
    f.Csv = true;
    EXPECT_TRUE(s.Report(f, out, error)) << error;
    return out;
  }

  test::TempDir dir_{"qzisp-series"};
  std::string series_, profile_;
};

TEST_P(SeriesStoreTest, AReleasedNumberGoesToTheNextChipAndACommittedOneNever) {
  auto s = Open();
  Reservation a, b, c;
  EXPECT_EQ(Reserve(*s, a, 0), 0x100u);
  EXPECT_EQ(Reserve(*s, b, 1), 0x101u);
  std::string error;
  ASSERT_TRUE(s->Release(Request(0), a, error)) << error;
  Commit(*s, b, 1);
  EXPECT_EQ(Reserve(*s, c, 0), 0x100u);  // nothing of it reached a chip
  Commit(*s, c, 0);
  EXPECT_EQ(Program(*s, 1), std::vector<std::uint64_t>{0x102});
  // Several given back: the lowest goes first, whatever order they came
  // back in.
  Reservation d, e, f, g;
  EXPECT_EQ(Reserve(*s, d, 0), 0x103u);
  EXPECT_EQ(Reserve(*s, e, 1), 0x104u);
  ASSERT_TRUE(s->Release(Request(1), e, error)) << error;
  ASSERT_TRUE(s->Release(Request(0), d, error)) << error;
  EXPECT_EQ(Reserve(*s, f, 1), 0x103u);
  EXPECT_EQ(Reserve(*s, g, 0), 0x104u);
}

// A start is taken only where no number of the series was handed out from
// it on; otherwise the series goes on and says where.
TEST_P(SeriesStoreTest, AStartSetBackIsRefusedAndTheOperatorIsToldWhereTheSeriesGoesOn) {
  struct Case {
    std::int32_t step;
    std::uint64_t first;
    std::uint64_t proposed;
    bool taken;
    std::uint64_t next;
    const char* notice;
  } cases[] = {
      {1, 0x100, 0x101, false, 0x102,
       "serial numbers up to 0x0000000000000101 are used; the series continues at "
       "0x0000000000000102"},
      {1, 0x100, 0x100, false, 0x102, "up to 0x0000000000000101"},
      {1, 0x100, 0x0FF, false, 0x102, "continues at 0x0000000000000102"},
      {1, 0x100, 0x102, true, 0x102, ""},
      {1, 0x100, 0x500, true, 0x500, ""},
      {-1, 0x200, 0x1FF, false, 0x1FE, "serial numbers down to 0x00000000000001FF are used"},
      {-1, 0x200, 0x201, false, 0x1FE, "continues at 0x00000000000001FE"},
      {-1, 0x200, 0x1F0, true, 0x1F0, ""},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "step " << c.step << ", start " << c.proposed);
    Fresh(std::to_string(++k));
    auto s = Open();
    Step(*s, c.step);
    ASSERT_TRUE(Start(*s, c.first).SnTaken);
    (void)Program(*s, 2);
    const StartOutcome o = Start(*s, c.proposed);
    EXPECT_EQ(o.SnTaken, c.taken);
    EXPECT_NE(o.Notice.find(c.notice), std::string::npos) << o.Notice;
    EXPECT_EQ(o.Notice.empty(), c.taken);
    EXPECT_EQ(o.NoticeZh.empty(), c.taken);
    Reservation r;
    EXPECT_EQ(Reserve(*s, r), c.next);
    Commit(*s, r);
  }
}

TEST_P(SeriesStoreTest, TheStartsOfSeveralRunsAndProcessesNeverRepeatANumber) {
  // --sn 100 (2 chips), --sn 101, --sn 100; then two processes with 200 and
  // 100; then a step whose sign changes between runs.
  std::set<std::uint64_t> seen;
  auto take = [&](SerialSource& s, std::uint64_t start, int chips) {
    (void)Start(s, start);
    for (auto sn : Program(s, chips))
      EXPECT_TRUE(seen.insert(sn).second) << std::hex << sn << " twice";
  };
  auto a = Open("A"), b = Open("B");
  take(*a, 0x100, 2);
  take(*a, 0x101, 2);
  take(*a, 0x100, 2);
  take(*b, 0x200, 2);
  take(*a, 0x100, 2);
  Step(*a, -1);
  for (auto sn : Program(*b, 3)) EXPECT_TRUE(seen.insert(sn).second) << std::hex << sn << " twice";
  Step(*b, 1);
  for (auto sn : Program(*a, 3)) EXPECT_TRUE(seen.insert(sn).second) << std::hex << sn << " twice";
  EXPECT_EQ(seen.size(), 16u);
}

// A series that would wrap round the 64-bit numbers ends there rather than
// come back to numbers it handed out; a new start beyond them goes on.
TEST_P(SeriesStoreTest, ASeriesDoesNotWrapIntoItsOwnNumbers) {
  struct {
    std::int32_t step;
    std::uint64_t start, restart;
  } cases[] = {{-1, 1, 0x500}, {1, ~std::uint64_t{0} - 1, 0x500}};
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    Fresh(std::to_string(++k));
    auto s = Open();
    Step(*s, c.step);
    ASSERT_TRUE(Start(*s, c.start).SnTaken);
    EXPECT_EQ(Program(*s, 2),
              (std::vector<std::uint64_t>{c.start, SerialAdvance(c.start, c.step)}));
    Reservation r;
    std::string error;
    EXPECT_FALSE(s->Reserve(Request(), r, error));
    EXPECT_NE(error.find("has run through the serial numbers of 64 bits"), std::string::npos)
        << error;
    // Going down, a start above what was used is behind the series; going
    // up, one below it is.
    EXPECT_FALSE(Start(*s, c.restart).SnTaken);
    Step(*s, -c.step);
    EXPECT_TRUE(Start(*s, c.restart).SnTaken);
    EXPECT_EQ(Program(*s, 1), std::vector<std::uint64_t>{c.restart});
  }
}

TEST_P(SeriesStoreTest, AStepChangedByOneProcessAppliesToAnotherAtItsNextChip) {
  auto a = Open("A"), b = Open("B");
  Reservation r;
  EXPECT_EQ(Reserve(*b, r), 0x100u);  // b has read the series before
  Commit(*b, r);
  Step(*a, 5);
  EXPECT_EQ(Program(*b, 2), (std::vector<std::uint64_t>{0x101, 0x106}));
  EXPECT_EQ(r.SnStep, 1);
}

// From the first option byte sent a failed chip may hold its number.
TEST_P(SeriesStoreTest, AnUnknownNumberIsRecordedWithItsPortAndNeverHandedOutAgain) {
  auto s = Open();
  Reservation r;
  EXPECT_EQ(Reserve(*s, r, 2), 0x100u);
  CycleRecord rec;
  rec.Port = "COM3";
  rec.SerialNumber = SerialHex(r.Values.Sn);
  rec.Message = "option write failed";
  std::string error;
  ASSERT_TRUE(s->MarkUnknown(Request(2), r, rec, error)) << error;
  // A release that comes late does not free it.
  ASSERT_TRUE(s->Release(Request(2), r, error)) << error;
  EXPECT_EQ(Program(*s, 2), (std::vector<std::uint64_t>{0x101, 0x102}));
  SeriesState st;
  ASSERT_TRUE(s->Status(kModel, st, error)) << error;
  EXPECT_EQ(st.Unknown, 1);
  EXPECT_EQ(st.Programmed, 2);
  const std::string report = Report(*s);
  EXPECT_NE(report.find("COM3,,,0x0000,0000000000000100"), std::string::npos) << report;
  EXPECT_NE(report.find("fail,option write failed"), std::string::npos) << report;
}

TEST_P(SeriesStoreTest, ANumberLeftByAProcessThatDiedIsHeardOfOnTheFirstCallAfter) {
  {
    auto s = Open();
    (void)Program(*s, 1);
  }
  const pid_t child = ::fork();
  if (child == 0) {
    auto s = Open();
    Reservation r;
    std::string error;
    ::_exit(s && s->Reserve(Request(3), r, error) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  auto s = Open();
  // The first call only looks (a display): what it found waits for whoever
  // reserves next.
  SeriesState st;
  std::string error;
  ASSERT_TRUE(s->Status(kModel, st, error)) << error;
  EXPECT_EQ(st.Unknown, 1);
  Reservation r;
  EXPECT_EQ(Reserve(*s, r), 0x102u);
  ASSERT_EQ(r.Lost.size(), 1u);
  EXPECT_EQ(SerialValue(r.Lost[0].Values.Sn), 0x101u);
  EXPECT_NE(r.Lost[0].Holder.find("task 3"), std::string::npos) << r.Lost[0].Holder;
  Commit(*s, r);
  // Told once, and recorded in the store's own record.
  Reservation again;
  (void)Reserve(*s, again);
  EXPECT_TRUE(again.Lost.empty());
  EXPECT_NE(Report(*s).find("0000000000000101,0000000000000011,unknown"), std::string::npos)
      << Report(*s);
}

TEST_P(SeriesStoreTest, StepZeroIsAFixedValueOnOneMachineAndRefusedForALine) {
  auto s = Open();
  std::int32_t zero = 0;
  std::string error;
  const bool set = s->SetSteps(kModel, &zero, nullptr, error);
  if (GetParam() == Engine::Postgres) {
    EXPECT_FALSE(set);
    EXPECT_NE(error.find("may not be 0"), std::string::npos) << error;
    NewSeries n;
    n.Name = series_ + "_zero";
    n.Model = kModel;
    n.SnStep = 0;
    bool created = true;
    EXPECT_FALSE(LineInit(test::SuiteServer::Get()->SocketUrl(), n, created, error));
    return;
  }
  ASSERT_TRUE(set) << error;
  EXPECT_EQ(Program(*s, 3), (std::vector<std::uint64_t>{0x100, 0x100, 0x100}));
  // Back to a series: it does not run into the fixed value's neighbours it
  // never handed out, and starts where it stood.
  std::int32_t one = 1;
  ASSERT_TRUE(s->SetSteps(kModel, &one, nullptr, error)) << error;
  EXPECT_EQ(Program(*s, 2), (std::vector<std::uint64_t>{0x100, 0x101}));
}

// Four processes reserving, committing, releasing and losing numbers at
// once: never one number twice, and the store refuses a duplicate row.
TEST_P(SeriesStoreTest, ConcurrentProcessesNeverShareANumber) {
  (void)Program(*Open(), 1);  // the series exists before the processes race

  std::vector<pid_t> children;
  const std::string out = dir_.Path("numbers");
  for (int p = 0; p < 4; ++p) {
    const pid_t c = ::fork();
    if (c == 0) {
      auto s = Open("S" + std::to_string(p));
      std::ofstream f(out + std::to_string(p));
      for (int i = 0; i < 15; ++i) {
        Reservation r;
        std::string error;
        if (!s->Reserve(Request(static_cast<unsigned>(p)), r, error)) ::_exit(2);
        CycleRecord rec;
        rec.Port = "P" + std::to_string(p);
        if (i % 5 == 1) {
          if (!s->Release(Request(static_cast<unsigned>(p)), r, error)) ::_exit(3);
          continue;
        }
        const bool ok = i % 5 == 3
                            ? s->MarkUnknown(Request(static_cast<unsigned>(p)), r, rec, error)
                            : s->Commit(Request(static_cast<unsigned>(p)), r, rec, error);
        if (!ok) ::_exit(4);
        f << SerialValue(r.Values.Sn) << '\n';
      }
      f.flush();
      ::_exit(0);
    }
    children.push_back(c);
  }
  for (pid_t c : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(c, &status, 0), c);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  std::set<std::uint64_t> seen{0x100};
  for (int p = 0; p < 4; ++p) {
    std::ifstream f(out + std::to_string(p));
    for (std::uint64_t v; f >> v;) EXPECT_TRUE(seen.insert(v).second) << std::hex << v << " twice";
  }
  EXPECT_EQ(seen.size(), 1u + 4 * 12);
  auto s = Open();
  SeriesState st;
  std::string error;
  ASSERT_TRUE(s->Status(kModel, st, error)) << error;
  EXPECT_EQ(st.Programmed, 1 + 4 * 9);
  EXPECT_EQ(st.Unknown, 4 * 3);
}

// The tasks of one process share one store (the engine may write their
// reservations and commits together, one transaction for several tasks).
TEST_P(SeriesStoreTest, TheTasksOfOneProcessNeverShareANumber) {
  auto s = Open();
  constexpr unsigned kTasks = 16, kChips = 10;
  std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> taken(kTasks);  // sn, order
  std::vector<std::string> errors(kTasks);
  std::vector<std::thread> tasks;
  for (unsigned t = 0; t < kTasks; ++t) {
    tasks.emplace_back([&, t] {
      for (unsigned i = 0; i < kChips; ++i) {
        Reservation r;
        std::string& error = errors[t];
        if (!s->Reserve(Request(t), r, error)) return;
        CycleRecord rec;
        rec.Port = "COM" + std::to_string(t + 1);
        bool ok = true;
        if (i % 4 == 1) {
          ok = s->Release(Request(t), r, error);
        } else {
          ok = i % 4 == 3 ? s->MarkUnknown(Request(t), r, rec, error)
                          : s->Commit(Request(t), r, rec, error);
          taken[t].emplace_back(SerialValue(r.Values.Sn), r.Order);
        }
        if (!ok) return;
      }
    });
  }
  for (auto& t : tasks) t.join();
  std::set<std::uint64_t> numbers, orders;
  std::size_t count = 0;
  for (unsigned t = 0; t < kTasks; ++t) {
    EXPECT_EQ(errors[t], "") << "task " << t;
    std::uint64_t last = 0;
    for (const auto& [sn, order] : taken[t]) {
      ++count;
      EXPECT_TRUE(numbers.insert(sn).second) << std::hex << sn << " twice";
      EXPECT_TRUE(orders.insert(order).second) << "order " << order << " twice";
      EXPECT_GT(order, last) << "a task's reservations are counted in the order it made them";
      last = order;
    }
  }
  std::size_t onChips = 0;  // every chip but those whose number was given back
  for (unsigned i = 0; i < kChips; ++i) onChips += i % 4 != 1;
  EXPECT_EQ(count, kTasks * onChips);
  SeriesState st;
  std::string error;
  ASSERT_TRUE(s->Status(kModel, st, error)) << error;
  EXPECT_EQ(st.Programmed + st.Unknown, static_cast<long long>(count));
  EXPECT_EQ(st.Reserved, 0);
  // The series handed out each number once, from its start on: those on
  // chips and those given back that no later chip took.
  EXPECT_EQ(*numbers.begin(), 0x100u);
  EXPECT_EQ(SerialValue(st.Next.Sn), 0x100u + count + static_cast<std::uint64_t>(st.Returned));
}

INSTANTIATE_TEST_SUITE_P(Engines, SeriesStoreTest,
                         ::testing::Values(Engine::Sqlite, Engine::Postgres), [](const auto& info) {
                           return info.param == Engine::Sqlite ? "SQLite" : "PostgreSQL";
                         });

// The store of a profile: one however the profile is reached, and the
// truth whatever is written into the profile.
class ProfileStoreTest : public ::testing::Test {
 protected:
  std::uint64_t ProgramOne(const std::string& profile) {
    std::string error;
    auto s = OpenProfileSeriesStore(profile, error);
    EXPECT_TRUE(s) << error;
    if (!s) return 0;
    Reservation r;
    EXPECT_TRUE(s->Reserve({kModel, 0, "COM1"}, r, error)) << error;
    EXPECT_TRUE(s->Commit({kModel, 0, "COM1"}, r, CycleRecord{}, error)) << error;
    // The copy of the series a task writes after each chip.
    std::vector<Profile::Change> mirror;
    for (unsigned i = 0; i < 8; ++i)
      mirror.push_back({kModel, "OPTION0_0X0" + std::to_string(i), std::to_string(r.Next.Sn[i])});
    EXPECT_TRUE(Profile(profile).Apply(mirror));
    return SerialValue(r.Values.Sn);
  }
  void Seed(const std::string& profile) {
    ASSERT_TRUE(Profile(profile).Apply({{kModel, "OPTION0_0X01", "5"}, {kModel, "SnStep", "1"}}));
  }
  test::TempDir dir_{"qzisp-profile-store"};
};

TEST_F(ProfileStoreTest, EveryPathToOneProfileLeadsToOneStore) {
  const std::string real = dir_.Path("real.ini");
  std::filesystem::create_directory(dir_.Path("sub"));
  Seed(real);
  ASSERT_EQ(::symlink(real.c_str(), dir_.Path("link.ini").c_str()), 0);
  ASSERT_EQ(::link(real.c_str(), dir_.Path("hard.ini").c_str()), 0);
  const std::string paths[] = {real, dir_.Path("link.ini"), dir_.Path("hard.ini"),
                               dir_.Path("sub/../real.ini"), dir_.Path("./link.ini")};
  std::set<std::uint64_t> seen;
  for (int round = 0; round < 3; ++round)
    for (const auto& p : paths) {
      SCOPED_TRACE(p);
      EXPECT_TRUE(seen.insert(ProgramOne(p)).second);
    }
  EXPECT_EQ(seen.size(), 15u);
  EXPECT_EQ(*seen.begin(), 0x500u);
  std::set<std::string> stores;
  for (const auto& p : paths) stores.insert(ProfileSeriesStorePath(p));
  EXPECT_EQ(stores.size(), 1u);
}

TEST_F(ProfileStoreTest, AProfileRewrittenFromAnOldCopyDoesNotPutTheSeriesBack) {
  const std::string profile = dir_.Path("p.ini");
  Seed(profile);
  (void)ProgramOne(profile);
  std::filesystem::copy_file(profile, dir_.Path("old.ini"));
  for (int i = 0; i < 4; ++i) (void)ProgramOne(profile);
  // An editor saves the copy it opened before.
  std::filesystem::copy_file(dir_.Path("old.ini"), profile,
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(ProgramOne(profile), 0x505u);
  // Even one older than the store itself.
  std::ofstream(profile) << "[" << kModel << "]\nOPTION0_0X01=5\nSnStep=1\n";
  EXPECT_EQ(ProgramOne(profile), 0x506u);
}

TEST_F(ProfileStoreTest, AStoreTheProfileNamesThatIsGoneIsNotMadeAnew) {
  const std::string profile = dir_.Path("p.ini");
  Seed(profile);
  (void)ProgramOne(profile);
  std::filesystem::remove(ProfileSeriesStorePath(profile));
  std::string error;
  EXPECT_FALSE(OpenProfileSeriesStore(profile, error));
  EXPECT_NE(error.find("is missing"), std::string::npos) << error;
}

// One task's part that fails inside a transaction written for several
// tasks (here a model whose series cannot be made) is undone alone: the
// others' numbers are stored, and none is handed out twice.
TEST(GroupedWritesTest, APartThatFailsTakesNoOtherTasksNumberWithIt) {
  test::TempDir dir("qzisp-grouped");
  std::string error;
  auto link = OpenSqliteLink(dir.Path("series.db"), error);
  ASSERT_TRUE(link) << error;
  SeriesStoreOptions o;
  o.Station = "A";
  o.Where = "the test store";
  std::atomic<int> seeds{0};
  o.Seed = [&](const std::string& model, SeriesState& seed, std::vector<LostReservation>&) {
    if (model != kModel) return false;
    // The first reservation holds the file while the other tasks bring
    // theirs: those go into the next transaction together.
    if (seeds++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    seed.SnStep = seed.IdStep = 1;
    return true;
  };
  SqlSeriesStore store(std::move(link), o);
  constexpr unsigned kTasks = 12;
  std::vector<std::optional<Reservation>> got(kTasks);
  std::vector<std::string> errors(kTasks);
  std::vector<std::thread> tasks;
  for (unsigned t = 0; t < kTasks; ++t) {
    tasks.emplace_back([&, t] {
      // Task 0 first; every odd task asks for a model with no series.
      if (t != 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      Reservation r;
      const SerialRequest request{t % 2 == 0 ? kModel : "QZ-NO-SERIES", t, "COM1"};
      if (store.Reserve(request, r, errors[t])) got[t] = r;
    });
  }
  for (auto& t : tasks) t.join();
  std::set<std::uint64_t> numbers;
  for (unsigned t = 0; t < kTasks; ++t) {
    if (t % 2 == 0) {
      ASSERT_TRUE(got[t]) << "task " << t << ": " << errors[t];
      EXPECT_TRUE(numbers.insert(SerialValue(got[t]->Values.Sn)).second);
    } else {
      EXPECT_FALSE(got[t]) << "task " << t;
      EXPECT_NE(errors[t].find("QZ-NO-SERIES"), std::string::npos) << errors[t];
    }
  }
  EXPECT_EQ(numbers, (std::set<std::uint64_t>{0, 1, 2, 3, 4, 5}));
  SeriesState st;
  ASSERT_TRUE(store.Status(kModel, st, error)) << error;
  EXPECT_EQ(st.Reserved, 6);
  EXPECT_EQ(SerialValue(st.Next.Sn), 6u);
}

}  // namespace
}  // namespace qzisp
