// The HID transport: how frames leave as output reports, how input reports
// come back, and what the adapter ignores.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <latch>
#include <thread>

#include "core/transport/hid.h"
#include "core/transport/port_table.h"
#include "sim/scripted_hid.h"

namespace qzisp {
namespace {

using sim::Bytes;
using sim::ScriptedHid;

// Pads a report to full size with 0xEE, so any byte a read copies beyond the head is visible.
Bytes FullReport(Bytes head) {
  head.resize(Hid::kReportSize, 0xEE);
  return head;
}

struct HidTest : ::testing::Test {
  // The Hid owns the backend; device is a borrowed pointer into it, valid while hid lives, used to
  // script and inspect it.
  HidTest() {
    auto b = std::make_unique<ScriptedHid>();
    device = b.get();
    hid = std::make_unique<Hid>(std::move(b));
  }
  ScriptedHid* device;
  std::unique_ptr<Hid> hid;
};

TEST_F(HidTest, OpenLooksForTheAdapterIdsOnly) {
  EXPECT_FALSE(hid->IsOpen());
  EXPECT_TRUE(hid->Open(7, 115200));
  EXPECT_TRUE(hid->IsOpen());
  // Port and baud rate are ignored: the backend sees only these two ids.
  EXPECT_EQ(device->OpenedIds, (std::vector<std::uint16_t>{0x0D29, 0x0204}));

  device->Present = false;
  // With no device present, Open fails, even when given the vendor id as its port.
  EXPECT_FALSE(hid->Open(kHidVendorId, 0));
  EXPECT_FALSE(hid->IsOpen());
}

TEST_F(HidTest, FrameLeavesAsOneReportWithItsLengthLast) {
  ASSERT_TRUE(hid->Open(0, 0));
  Bytes full(64);
  for (std::size_t i = 0; i < full.size(); ++i) full[i] = static_cast<std::uint8_t>(0xA0 + i);
  struct Case {
    Bytes frame;
    Bytes expected;  // the 65-byte report
  };
  // Report layout: byte 0 is zero, the frame starts at byte 1 and byte 64 holds its length. So
  // {0x01, 0xFE} gives r[1] = 1, r[2] = 0xFE and r[64] = 2.
  Case cases[] = {
      {{0x01, 0xFE},
       [] {
         Bytes r(65);
         r[1] = 0x01;
         r[2] = 0xFE;
         r[64] = 2;
         return r;
       }()},
      {Bytes(63, 0x55),
       [] {
         // 63 bytes of 0x55 reach byte 63, so only bytes 0 and 64 differ from 0x55.
         Bytes r(65, 0x55);
         r[0] = 0;
         r[64] = 63;
         return r;
       }()},
      // A 64-byte frame fills the report: no room for the length.
      {full,
       [&] {
         Bytes r{0};
         r.insert(r.end(), full.begin(), full.end());
         return r;
       }()},
  };
  for (const auto& c : cases) {
    device->Written.clear();
    EXPECT_EQ(hid->Write(c.frame.data(), static_cast<std::uint32_t>(c.frame.size())),
              c.frame.size());
    ASSERT_EQ(device->Written.size(), 1u);
    EXPECT_EQ(device->Written[0], c.expected) << c.frame.size() << "-byte frame";
  }
}

TEST_F(HidTest, WriteRefusesWhatNoReportHolds) {
  ASSERT_TRUE(hid->Open(0, 0));
  Bytes big(65, 1);
  // More than 64 bytes or none at all: Write returns 0 and sends no report.
  EXPECT_EQ(hid->Write(big.data(), 65), 0u);
  EXPECT_EQ(hid->Write(big.data(), 0), 0u);
  EXPECT_TRUE(device->Written.empty());
}

TEST_F(HidTest, FailedWriteReturnsZeroAndLeavesThePortOpen) {
  ASSERT_TRUE(hid->Open(0, 0));
  device->FailWrites = true;
  const std::uint8_t frame[] = {0x7F};
  EXPECT_EQ(hid->Write(frame, 1), 0u);
  EXPECT_TRUE(hid->IsOpen());
}

TEST_F(HidTest, EachReadTakesOneWholeReport) {
  ASSERT_TRUE(hid->Open(0, 0));
  struct Case {
    const char* what;
    std::vector<Bytes> queued;
    std::uint32_t length;
    std::uint32_t expected;
  };
  // Each Read takes exactly one queued report and copies at most the bytes asked for, never more
  // than 64. A report shorter than full size yields 0 but is still consumed, as the Unread() check
  // shows.
  const Case cases[] = {
      {"1 byte of a full report", {FullReport({0x79, 0x11})}, 1, 1},
      {"32 bytes of a full report", {FullReport({0x01, 0x02})}, 32, 32},
      {"a short report", {Bytes{0x79, 0x01, 0x02}}, 1, 0},
      {"no report", {}, 1, 0},
      // A report holds 64 bytes; more than that is never copied.
      {"more than a report", {FullReport({0x05})}, 100, 64},
  };
  for (const auto& c : cases) {
    for (const auto& r : c.queued) device->Feed(r);
    std::uint8_t buf[128];
    std::memset(buf, 0xCC, sizeof buf);
    EXPECT_EQ(hid->Read(buf, c.length, 1000), c.expected) << c.what;
    if (!c.queued.empty() && c.expected > 0) {
      EXPECT_TRUE(std::equal(buf, buf + c.expected, c.queued[0].begin())) << c.what;
    }
    EXPECT_EQ(buf[c.expected], 0xCC) << c.what << ": wrote past the count";
    EXPECT_EQ(device->Unread(), 0u) << c.what;
  }
}

// A read waits its whole time-out in slices, so that a stop set meanwhile
// ends it after one slice rather than after the time-out.
TEST_F(HidTest, SilentReadWaitsItsTimeOutUnlessStopped) {
  ASSERT_TRUE(hid->Open(kHidPort, 0));
  std::uint8_t buf[Hid::kReportSize];
  std::atomic<int> stop{0};
  hid->SetStopFlag(&stop);
  // Time runs on the backend's virtual clock, so the 1000 ms wait costs no real time, and the
  // backend read count equals 1000 divided by the slice length.
  const auto t0 = device->VirtualTime.Now();
  EXPECT_EQ(hid->Read(buf, sizeof buf, 1000), 0u);
  EXPECT_EQ(device->VirtualTime.Now() - t0, std::chrono::milliseconds(1000));
  EXPECT_EQ(device->Reads, 1000 / static_cast<int>(Hid::kStopSliceMs));

  // With the stop flag already set, the read gives up after one slice.
  stop = 1;
  const auto t1 = device->VirtualTime.Now();
  EXPECT_EQ(hid->Read(buf, sizeof buf, 1000), 0u);
  EXPECT_EQ(device->VirtualTime.Now() - t1, std::chrono::milliseconds(Hid::kStopSliceMs));
}

TEST_F(HidTest, ReportsQueueAcrossWrites) {
  ASSERT_TRUE(hid->Open(0, 0));
  device->Feed(FullReport({0x79}));
  const std::uint8_t frame[] = {0x7F};
  hid->Write(frame, 1);  // unlike a serial line, nothing is discarded
  std::uint8_t b = 0;
  EXPECT_EQ(hid->Read(&b, 1, 1000), 1u);
  EXPECT_EQ(b, 0x79);
}

TEST_F(HidTest, EscapeAndPurgeDoNothing) {
  ASSERT_TRUE(hid->Open(0, 0));
  device->Feed(FullReport({0x79}));
  // The RTS and DTR changes and Purge reach no backend call: nothing is written, the queued report
  // is kept and no read is made.
  for (std::uint32_t f : {kSetRts, kClrRts, kSetDtr, kClrDtr}) hid->Escape(f);
  hid->Purge();
  EXPECT_TRUE(device->Written.empty());
  EXPECT_EQ(device->Unread(), 1u);
  EXPECT_EQ(device->Reads, 0);
  EXPECT_TRUE(hid->Resume());
  EXPECT_TRUE(hid->IsOpen());
}

TEST_F(HidTest, ChoiceSendsItsFrameAndWaitsForOneReport) {
  ASSERT_TRUE(hid->Open(0, 0));
  device->Reply({FullReport({0x00})});
  EXPECT_TRUE(hid->Choice(3));
  ASSERT_EQ(device->Written.size(), 1u);
  // The Choice frame fills 63 bytes: the six letters of Choice, the choice number, then zeros, so
  // the length byte is 63.
  Bytes expected(65, 0);
  const char text[] = "Choice";
  std::copy(text, text + 6, expected.begin() + 1);
  expected[7] = 3;
  expected[64] = 63;
  EXPECT_EQ(device->Written[0], expected);
  // Choice(3) consumed the only reply, so this call gets no report and fails.
  EXPECT_FALSE(hid->Choice(0)) << "no report came";
}

TEST_F(HidTest, ClosedTransportSendsAndReadsNothing) {
  std::uint8_t b[2] = {1, 2};
  // A report waits in the queue, but a transport that was never opened neither reads it nor
  // writes.
  device->Feed(FullReport({0x79}));
  EXPECT_EQ(hid->Write(b, 2), 0u);
  EXPECT_EQ(hid->Read(b, 1, 1000), 0u);
  EXPECT_FALSE(hid->Choice(0));
  EXPECT_TRUE(device->Written.empty());
  EXPECT_EQ(device->Reads, 0);
}

// The library initialiser behind every Open: two tasks opening at the same
// moment must not run it twice.
std::atomic<int> initCalls{0};
// These are globals because the functions handed to Run are captureless lambdas; each round resets
// them.
std::atomic<int> releaseCalls{0};
std::atomic<int> initResult{0};

struct LibraryBackend : sim::ScriptedHid {
  explicit LibraryBackend(LibraryInit& library) : library_(library) {}
  // Routes every Open through the shared LibraryInit. The initialiser counts its runs and yields
  // so other tasks can reach Run meanwhile; the release step is counted separately.
  bool Open(std::uint16_t, std::uint16_t) override {
    return library_.Run(
        [] {
          ++initCalls;
          std::this_thread::yield();
          return initResult.load();
        },
        [] { return ++releaseCalls, 0; });
  }
  LibraryInit& library_;
};

TEST(HidLibrary, InitialisedOnceUnderConcurrentOpens) {
  // Runs once with an initialiser that succeeds (0) and once with one that fails (-1).
  for (int result : {0, -1}) {
    initCalls = 0;
    releaseCalls = 0;
    initResult = result;
    LibraryInit library;
    constexpr int kTasks = 8;
    // The latch holds every task until all eight have built their Hid, so the opens start
    // together.
    std::latch start(kTasks);
    std::atomic<int> opened{0};
    std::vector<std::thread> tasks;
    for (int i = 0; i < kTasks; ++i)
      tasks.emplace_back([&] {
        Hid hid(std::make_unique<LibraryBackend>(library));
        start.arrive_and_wait();
        if (hid.Open(kHidPort, 0)) ++opened;
      });
    for (auto& t : tasks) t.join();
    EXPECT_EQ(initCalls, 1);
    EXPECT_EQ(opened, result == 0 ? kTasks : 0);
    EXPECT_EQ(releaseCalls, result == 0 ? 0 : 1) << "a failed initialisation releases the library";
    // Later opens neither initialise again nor change the outcome.
    Hid late(std::make_unique<LibraryBackend>(library));
    EXPECT_EQ(late.Open(0, 0), result == 0);
    EXPECT_EQ(initCalls, 1);
  }
}

TEST(HidLibrary, RealLibraryAgreesAcrossThreads) {
  constexpr int kTasks = 4;
  std::latch start(kTasks);
  std::atomic<int> ok{0};
  std::vector<std::thread> tasks;
  for (int i = 0; i < kTasks; ++i)
    tasks.emplace_back([&] {
      start.arrive_and_wait();
      // The real initialiser, called at once from four threads, must give all of them the same
      // answer, and a later call must agree.
      if (HidApi::Initialise()) ++ok;
    });
  for (auto& t : tasks) t.join();
  EXPECT_TRUE(ok == 0 || ok == kTasks);
  EXPECT_EQ(HidApi::Initialise(), ok == kTasks);
}

}  // namespace
}  // namespace qzisp
