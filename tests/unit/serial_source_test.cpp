// The profile as the source of serial numbers: one series shared by every
// process on the machine, no number handed out twice, and every number
// lost to a crash reported.
#include "core/work/serial_source.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "core/common/profile.h"
#include "test_support.h"

namespace qzisp {
namespace {

constexpr const char* kModel = "QZ52R710T4";

class ProfileSerialSourceTest : public test::ProgramDirTest {
 protected:
  void SetUp() override {
    ProgramDirTest::SetUp();
    source_ = std::make_unique<ProfileSerialSource>(Path("profile.ini"));
  }
  SerialRequest Request(unsigned task = 0, std::int32_t snStep = 1, std::int32_t idStep = 2) const {
    return {kModel, snStep, idStep, task};
  }
  // The series' next serial number as the profile's keys hold it.
  std::uint64_t StoredSn() const {
    std::uint8_t b[8];
    Profile p(Path("profile.ini"));
    for (unsigned i = 0; i < 8; ++i)
      b[i] = static_cast<std::uint8_t>(p.GetInt(kModel, "OPTION0_0X0" + std::to_string(i), 0));
    return SerialValue(b);
  }
  void StoreSn(std::uint64_t sn) {
    std::uint8_t b[8];
    SetSerialValue(b, sn);
    Profile p(Path("profile.ini"));
    for (unsigned i = 0; i < 8; ++i) p.WriteInt(kModel, "OPTION0_0X0" + std::to_string(i), b[i]);
  }
  std::uint64_t Reserve(unsigned task, Reservation& r) {
    std::string error;
    EXPECT_TRUE(source_->Reserve(Request(task), r, error)) << error;
    return SerialValue(r.Values.Sn);
  }
  std::string ProfileText() const {
    std::ifstream in(Path("profile.ini"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::unique_ptr<ProfileSerialSource> source_;
  CycleRecord record_;
};

TEST_F(ProfileSerialSourceTest, ReserveCommitAndReleaseKeepTheSeriesWithoutGaps) {
  StoreSn(0x502);
  std::string error;
  Reservation a, b, c;
  EXPECT_EQ(Reserve(0, a), 0x502u);
  EXPECT_EQ(SerialValue(a.Next.Sn), 0x503u);
  EXPECT_EQ(SerialValue(a.Values.Id), 0u);
  EXPECT_EQ(SerialValue(a.Next.Id), 2u);
  // The reservation is stored durably, with the process that holds it.
  EXPECT_NE(ProfileText().find("SnReserved_" + std::to_string(::getpid()) + "_0=0000000000000502 "),
            std::string::npos)
      << ProfileText();
  EXPECT_EQ(Reserve(1, b), 0x503u);
  ASSERT_TRUE(source_->Commit(Request(1), b, record_, error)) << error;
  // a fails while b has already moved the series on: a's number goes back
  // and is the next one handed out.
  source_->Release(Request(0), a);
  EXPECT_EQ(StoredSn(), 0x504u);
  EXPECT_EQ(Reserve(2, c), 0x502u);
  ASSERT_TRUE(source_->Commit(Request(2), c, record_, error)) << error;
  // The last reservation released takes its number back directly.
  EXPECT_EQ(Reserve(0, a), 0x504u);
  source_->Release(Request(0), a);
  EXPECT_EQ(StoredSn(), 0x504u);
  EXPECT_EQ(ProfileText().find("SnReserved_"), std::string::npos) << ProfileText();
  EXPECT_EQ(ProfileText().find("SnReturned_"), std::string::npos) << ProfileText();
}

TEST_F(ProfileSerialSourceTest, StepsAreSignedAndWrap) {
  std::string error;
  StoreSn(0);
  Reservation r;
  ASSERT_TRUE(source_->Reserve(Request(0, -1, 1), r, error));
  EXPECT_EQ(SerialValue(r.Next.Sn), ~std::uint64_t{0});
  ASSERT_TRUE(source_->Commit(Request(0, -1, 1), r, record_, error));
  EXPECT_EQ(StoredSn(), ~std::uint64_t{0});
}

// A reservation left by a process that died: its chip may carry the
// number, so the number is skipped for good and reported once.
TEST_F(ProfileSerialSourceTest, ReservationOfADeadProcessIsSkippedAndReported) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  StoreSn(0x511);
  Profile p(Path("profile.ini"));
  // The dead process reserved 0x510 (the series then moved to 0x511); a live
  // one (this process, another task) holds nothing yet.
  p.WriteString(kModel, "SnReserved_" + std::to_string(child) + "_3", "0000000000000510 0000000000000007 12345");
  Reservation r;
  EXPECT_EQ(Reserve(0, r), 0x511u);
  ASSERT_EQ(r.Lost.size(), 1u);
  EXPECT_EQ(SerialValue(r.Lost[0].Values.Sn), 0x510u);
  EXPECT_EQ(SerialValue(r.Lost[0].Values.Id), 7u);
  EXPECT_EQ(r.Lost[0].Holder, "pid " + std::to_string(child) + " task 3");
  EXPECT_EQ(ProfileText().find("SnReserved_" + std::to_string(child)), std::string::npos);
  // Reported once only, and a live holder's reservation is left alone.
  Reservation again;
  EXPECT_EQ(Reserve(1, again), 0x512u);
  EXPECT_TRUE(again.Lost.empty());
  EXPECT_NE(ProfileText().find("SnReserved_" + std::to_string(::getpid()) + "_0="), std::string::npos);
}

// Several processes reserving and committing at once on one profile, as
// several programs on one machine do: every number once, none skipped.
TEST_F(ProfileSerialSourceTest, ProcessesSharingTheProfileShareOneSeries) {
  StoreSn(0x502);
  constexpr int kProcesses = 4, kChips = 10;
  std::vector<pid_t> children;
  for (int k = 0; k < kProcesses; ++k) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ProfileSerialSource source(Path("profile.ini"));
      std::ofstream out(Path("numbers." + std::to_string(k)));
      for (int i = 0; i < kChips; ++i) {
        Reservation r;
        std::string error;
        if (!source.Reserve(Request(0), r, error)) ::_exit(2);
        // Every third chip fails and gives its number back.
        if (i % 3 == 2) {
          source.Release(Request(0), r);
          continue;
        }
        if (!source.Commit(Request(0), r, CycleRecord{}, error)) ::_exit(3);
        out << SerialValue(r.Values.Sn) << '\n';
      }
      out.close();
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::multiset<std::uint64_t> numbers;
  for (int k = 0; k < kProcesses; ++k) {
    std::ifstream in(Path("numbers." + std::to_string(k)));
    for (std::uint64_t v; in >> v;) numbers.insert(v);
  }
  ASSERT_EQ(numbers.size(), std::size_t{kProcesses * (kChips - kChips / 3)});
  std::set<std::uint64_t> unique(numbers.begin(), numbers.end());
  EXPECT_EQ(unique.size(), numbers.size()) << "a number was handed out twice";
  // Numbers given back were taken again: the used ones run without a gap
  // from the start, and the series continues right after the last.
  EXPECT_EQ(*unique.begin(), 0x502u);
  EXPECT_EQ(*unique.rbegin(), 0x502u + unique.size() - 1);
  EXPECT_EQ(StoredSn(), 0x502u + unique.size());
}

TEST_F(ProfileSerialSourceTest, AStartIsSetOnceSoTwoStationsGivenItDoNotRepeatNumbers) {
  std::string error;
  std::uint8_t start[8];
  SetSerialValue(start, 0x502);
  ASSERT_TRUE(source_->SetStart(kModel, start, nullptr, error)) << error;
  Reservation r;
  EXPECT_EQ(Reserve(0, r), 0x502u);
  ASSERT_TRUE(source_->Commit(Request(0), r, record_, error));
  // The second station (or the same batch run again) asks for the same start.
  ASSERT_TRUE(source_->SetStart(kModel, start, nullptr, error)) << error;
  EXPECT_EQ(Reserve(0, r), 0x503u);
  source_->Release(Request(0), r);
  // A new start is taken.
  SetSerialValue(start, 0x900);
  ASSERT_TRUE(source_->SetStart(kModel, start, nullptr, error)) << error;
  EXPECT_EQ(Reserve(0, r), 0x900u);
}

TEST_F(ProfileSerialSourceTest, AProfileThatCannotBeWrittenReservesNothing) {
  // A directory in the path that is a file: no lock, no write, root or not.
  test::WriteFile(Path("blocked"), "");
  ProfileSerialSource source(Path("blocked/profile.ini"));
  Reservation r;
  std::string error;
  EXPECT_FALSE(source.Reserve(Request(0), r, error));
  EXPECT_NE(error.find(Path("blocked/profile.ini")), std::string::npos) << error;
  EXPECT_FALSE(source.Commit(Request(0), r, record_, error));
  EXPECT_NE(error.find("cannot store the serial number advance in"), std::string::npos) << error;
}

TEST(SerialHexTest, ParsesAndFormatsSixteenDigits) {
  std::uint8_t b[8];
  ASSERT_TRUE(ParseSerialHex("1a2", b));
  EXPECT_EQ(SerialHex(b), "00000000000001A2");
  ASSERT_TRUE(ParseSerialHex("FFFFFFFFFFFFFFFF", b));
  EXPECT_EQ(SerialValue(b), ~std::uint64_t{0});
  for (const char* bad : {"", "12345678901234567", "12G", "-1", " 1"}) EXPECT_FALSE(ParseSerialHex(bad, b)) << bad;
}

}  // namespace
}  // namespace qzisp
