// Serial over a pseudo-terminal. Time bounds are loose on purpose: the
// machines running these tests are shared and noisy.
#include <gtest/gtest.h>

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/transport/port_map.h"
#include "core/transport/serial.h"

extern "C" int ioctl(int fd, unsigned long request, ...);
extern "C" int grantpt(int fd);
extern "C" int unlockpt(int fd);
extern "C" int ptsname_r(int fd, char* buf, size_t len);
extern "C" int posix_openpt(int flags);

namespace qzisp {
namespace {

using Clock = std::chrono::steady_clock;

long Ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

constexpr std::uint32_t kPort = 7;

// A pseudo-terminal pair whose slave is COM7.
struct PtyPort : ::testing::Test {
  PtyPort() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128]{};
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, name, sizeof name) != 0)
      ADD_FAILURE() << "no pseudo-terminal";
    slavePath = name;
    PortMap::Instance().Set({{kPort, slavePath, true}});
  }
  ~PtyPort() override {
    if (master >= 0) close(master);
    PortMap::Instance().Set({});
  }
  void FromChip(const std::string& bytes) {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  int master = -1;
  std::string slavePath;
};

TEST_F(PtyPort, ReadOfNothingWaitsAbout25Ms) {
  Serial s;
  ASSERT_TRUE(s.Open(kPort, 250000));
  std::uint8_t b;
  auto t0 = Clock::now();
  EXPECT_EQ(s.Read(&b, 1, 5000), 0u);  // the time-out argument does not count
  long ms = Ms(Clock::now() - t0);
  EXPECT_GE(ms, 20);
  EXPECT_LT(ms, 250);
  EXPECT_TRUE(s.IsOpen());
}

TEST_F(PtyPort, ReadReturnsAtOnceWhenTheBytesAreThere) {
  Serial s;
  ASSERT_TRUE(s.Open(kPort, 250000));
  FromChip("hello");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::uint8_t b[5];
  auto t0 = Clock::now();
  ASSERT_EQ(s.Read(b, 5, 1000), 5u);
  EXPECT_LT(Ms(Clock::now() - t0), 15);
  EXPECT_EQ(std::string(b, b + 5), "hello");
}

// Bytes queued before the reads, taken in pieces: a read that filled its
// buffer leaves the rest for the next, which must find it without waiting
// for more to arrive, and a read of an emptied queue returns nothing.
TEST_F(PtyPort, QueuedBytesAreReadInPiecesInOrder) {
  struct Case {
    const char* queued;
    std::vector<std::size_t> reads;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"hello world", {5, 6, 1}, {"hello", " world", ""}},
      {"hello world", {3, 20}, {"hel", "lo world"}},
      {"ab", {1, 1, 1}, {"a", "b", ""}},
  };
  for (const Case& c : cases) {
    Serial s;
    ASSERT_TRUE(s.Open(kPort, 250000));
    FromChip(c.queued);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      std::vector<std::uint8_t> b(c.reads[i]);
      const std::size_t n = s.Read(b.data(), static_cast<std::uint32_t>(b.size()), 1000);
      EXPECT_EQ(std::string(b.begin(), b.begin() + static_cast<long>(n)), c.expected[i])
          << c.queued << ", read " << i;
    }
  }
}

// A byte that arrives while the read waits in its poll is read (the read
// of 200 bytes waits about a second for its first byte).
TEST_F(PtyPort, ByteArrivingDuringTheWaitIsRead) {
  Serial s;
  ASSERT_TRUE(s.Open(kPort, 250000));
  std::thread chip([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    FromChip("k");
  });
  std::uint8_t b[200]{};
  const std::size_t n = s.Read(b, 200, 1000);
  chip.join();
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(b[0], 'k');
}

TEST_F(PtyPort, WriteDiscardsUnreadInputButSendsItsBytes) {
  Serial s;
  ASSERT_TRUE(s.Open(kPort, 250000));
  FromChip("stale reply");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::uint8_t cmd[] = {0x02, 0xFD};
  ASSERT_EQ(s.Write(cmd, 2), 2u);
  std::uint8_t b[16];
  EXPECT_EQ(s.Read(b, 1, 1000), 0u);
  ASSERT_EQ(read(master, b, sizeof b), 2);
  EXPECT_EQ(b[0], 0x02);
  EXPECT_EQ(b[1], 0xFD);
}

TEST_F(PtyPort, BackToBackWritesAllArrive) {
  // The target-baud command awaits no reply; the next frame must not drop it.
  Serial s;
  ASSERT_TRUE(s.Open(kPort, 250000));
  const std::uint8_t baud[] = {0x31, 0x90, 0xD0, 0x03, 0x00}, sync[] = {0x7F};
  ASSERT_EQ(s.Write(baud, 5), 5u);
  ASSERT_EQ(s.Write(sync, 1), 1u);
  std::uint8_t b[16];
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read(master, b, sizeof b), 6);
}

TEST_F(PtyPort, AnyRateIncludingNonStandardOnes) {
  for (std::uint32_t baud : {56000u, 250000u, 115200u}) {
    Serial s;
    ASSERT_TRUE(s.Open(kPort, baud)) << baud;
    termios2 tio{};
    ASSERT_EQ(ioctl(s.Comm().Handle, TCGETS2, &tio), 0);
    EXPECT_EQ(tio.c_ospeed, baud);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<unsigned>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  }
}

TEST_F(PtyPort, PortIsHeldExclusively) {
  Serial a, b;
  ASSERT_TRUE(a.Open(kPort, 250000));
  EXPECT_FALSE(b.Open(kPort, 250000));
  EXPECT_EQ(b.OpenFailure(), slavePath + " is busy: another program has it open");
  a.Open(0, 0);  // refused before touching anything: a stays open
  EXPECT_TRUE(a.IsOpen());
}

TEST_F(PtyPort, CloseGivesTheTerminalBack) {
  // The exclusive flag lives on the terminal, which other holders keep
  // alive: left set after a close, every later open by an ordinary user
  // fails. `other` stands for the simulator or a terminal program.
  const int other = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(other, 0);
  int excl = -1;
  {
    Serial s;
    ASSERT_TRUE(s.Open(kPort, 250000));
    ASSERT_EQ(ioctl(other, TIOCGEXCL, &excl), 0);
    EXPECT_EQ(excl, 1);
  }
  ASSERT_EQ(ioctl(other, TIOCGEXCL, &excl), 0);
  EXPECT_EQ(excl, 0);
  Serial again;  // the lock is given back too
  EXPECT_TRUE(again.Open(kPort, 250000)) << again.OpenFailure();
  close(other);
}

TEST_F(PtyPort, StopEndsALongReadAtOnce) {
  std::atomic<int> stop{0};
  Serial s;
  s.SetStopFlag(&stop);
  ASSERT_TRUE(s.Open(kPort, 250000));
  std::vector<std::uint8_t> b(2000);  // waits up to 20 + 5 * 2000 ms for it
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = 1;
  });
  const auto t0 = Clock::now();
  EXPECT_EQ(s.Read(b.data(), 2000, 0), 0u);
  const long ms = Ms(Clock::now() - t0);
  stopper.join();
  EXPECT_LT(ms, 5000);
  EXPECT_TRUE(s.IsOpen());  // a stop is no fault of the port
}

TEST_F(PtyPort, FailedReadClosesThePort) {
  Serial s;
  ASSERT_TRUE(s.Open(kPort, 250000));
  close(master);  // the device disappears
  master = -1;
  std::uint8_t b;
  EXPECT_EQ(s.Read(&b, 1, 1000), 0u);
  EXPECT_FALSE(s.IsOpen());
  EXPECT_EQ(s.Write(&b, 1), 0u);
}

TEST(SerialPorts, OutOfRangeNumbersTouchNothing) {
  std::atomic<int> opens{0};
  Serial s([&](const std::string&) {
    ++opens;
    return -1;
  });
  PortMap::Instance().Set({{1, "/dev/null", false}, {1024, "/dev/null", false}});
  for (std::uint32_t port : {0u, 1025u, 0xFFFFFFFFu}) EXPECT_FALSE(s.Open(port, 250000));
  EXPECT_EQ(opens.load(), 0);
  EXPECT_FALSE(s.Open(1024, 250000));
  EXPECT_EQ(opens.load(), 1);
  PortMap::Instance().Set({});
}

TEST(SerialPorts, MissingPortFailsQuickly) {
  PortMap::Instance().Set({{3, "/dev/qzisp-no-such-port", false}});
  Serial s;
  auto t0 = Clock::now();
  EXPECT_FALSE(s.Open(3, 250000));
  EXPECT_FALSE(s.Open(4, 250000));  // not in the map
  EXPECT_LT(Ms(Clock::now() - t0), 1100);
  EXPECT_FALSE(s.IsOpen());
  std::uint8_t b = 0;
  EXPECT_EQ(s.Write(&b, 1), 0u);
  s.Escape(kSetDtr);
  s.Purge();
  PortMap::Instance().Set({});
}

TEST(SerialPorts, HangingOpenIsAbandonedAndItsLateDescriptorClosed) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  PortMap::Instance().Set({{5, "/dev/slow", false}});
  Serial s([w = fds[1]](const std::string&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return w;  // arrives after the caller gave up
  });
  auto t0 = Clock::now();
  EXPECT_FALSE(s.Open(5, 250000));
  long ms = Ms(Clock::now() - t0);
  EXPECT_GE(ms, 900);
  EXPECT_LT(ms, 1400);
  // The opener closes the write end itself: the reader then sees end of file.
  char c;
  EXPECT_EQ(read(fds[0], &c, 1), 0);
  close(fds[0]);
  PortMap::Instance().Set({});
}

}  // namespace
}  // namespace qzisp
