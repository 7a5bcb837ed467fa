#include "sim/sim_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qzisp::sim {
namespace {

constexpr std::size_t kChunk = 4096;
constexpr int kWriteWaitMs = 100;  // a host that stopped reading loses the rest
// With line-rate emulation the last stretch of a wire time is kept by
// spinning: a timer wake-up can be tens of microseconds late (more in a VM),
// and the emulation should show the program's overhead, not the simulator's.
constexpr auto kSpinBeforeDeadline = std::chrono::microseconds(300);

// Serving threads in the process. Spinning to the exact wire time is worth
// it for one chip; with many chips on few cores the spinning threads would
// starve the program and each other, and late acknowledgements would fail
// cycles that a real line would carry.
std::atomic<int> g_serving{0};
std::atomic<bool> g_precise{false};

void SleepUntil(SimClock::time_point t, bool precise) {
  auto until = precise ? t - kSpinBeforeDeadline : t;
  if (until > SimClock::now()) {
    // steady_clock is CLOCK_MONOTONIC on Linux.
    auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
    timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
  }
  while (precise && SimClock::now() < t) {
  }
}

}  // namespace

void SetPreciseLineTiming(bool on) {
  g_precise.store(on);
}

SimServer::SimServer(ChipConfig config, std::uint32_t lineBaud)
    : chip_(std::move(config)), lineBaud_(lineBaud) {}

SimServer::~SimServer() {
  Stop();
}

bool SimServer::Start(std::string& error) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
    CloseTerminal();
    return false;
  }
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) {
    error = "cannot name the pseudo-terminal";
    CloseTerminal();
    return false;
  }
  slavePath_ = name;
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) {
    error = "cannot open " + slavePath_ + ": " + std::strerror(errno);
    CloseTerminal();
    return false;
  }
  // Raw until the program sets the line: no echo of our own answers.
  termios tio{};
  tcgetattr(slave_, &tio);
  cfmakeraw(&tio);
  tcsetattr(slave_, TCSANOW, &tio);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = "cannot create a pipe";
    CloseTerminal();
    return false;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

void SimServer::Stop() {
  if (thread_.joinable()) {
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &b, 1);
    thread_.join();
  }
  CloseTerminal();
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void SimServer::CloseTerminal() {
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
  slave_ = master_ = -1;
}

void SimServer::Send(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{master_, POLLOUT, 0};
      if (::poll(&p, 1, kWriteWaitMs) > 0) continue;
    }
    return;
  }
}

void SimServer::Run() {
  // A real chip answers on its own hardware, whatever the host's load: ahead
  // of the program's threads where the system allows it (root or
  // CAP_SYS_NICE), so a busy test machine does not turn into late
  // acknowledgements that no line would produce.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), -10);
  ++g_serving;
  struct Leave {
    ~Leave() { --g_serving; }
  } leave;
  // Wake-ups on the microsecond, not the default 50 us slack: the line-rate
  // emulation sleeps a few hundred microseconds per answer.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  const auto byteTime = lineBaud_ ? std::chrono::nanoseconds(10LL * 1000000000LL / lineBaud_)
                                  : std::chrono::nanoseconds(0);
  SimClock::time_point rxFree = SimClock::now(), txFree = rxFree;
  std::uint8_t buf[kChunk];
  std::vector<std::uint8_t> reply;

  const bool emulate = lineBaud_ != 0;
  for (;;) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) continue;
    bytesIn_ += static_cast<std::uint64_t>(n);

    auto now = SimClock::now();
    // The bytes have fully arrived once the last of them crossed the line.
    auto arrived = std::max(now, rxFree) + byteTime * n;
    rxFree = arrived;
    reply.clear();
    SimClock::time_point answerAt;
    bool vanished;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      chip_.Receive(buf, static_cast<std::size_t>(n), arrived, reply);
      const ChipConfig& config = chip_.Config();
      answerAt = config.Timing.SendAt(arrived, std::chrono::milliseconds(config.Fault.ReplyDelayMs),
                                      random_);
      vanished = chip_.Vanished();
    }
    if (vanished) {
      // The device node disappears under the program, as an unplugged
      // adapter's does. The flag first: the program sees the node go and
      // may ask at once whether the port vanished.
      vanished_ = true;
      CloseTerminal();
      return;
    }
    if (reply.empty()) continue;
    auto sendAt = std::max(answerAt, txFree) + byteTime * reply.size();
    txFree = sendAt;
    SleepUntil(sendAt, emulate && g_precise.load() && g_serving.load() <= 1);
    Send(reply);
    bytesOut_ += reply.size();
  }
}

}  // namespace qzisp::sim
