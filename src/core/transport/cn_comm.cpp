#include "core/transport/cn_comm.h"

// termios2 lives in the kernel headers; <termios.h> would clash with them.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/transport/usb_interface.h"

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace qzisp {
namespace {

using Steady = std::chrono::steady_clock;

// Modem line bits of TIOCMBIS/TIOCMBIC (<asm-generic/termios.h>, which
// cannot be included beside termbits.h).
constexpr int kModemDtr = 0x002;
constexpr int kModemRts = 0x004;

int Ioctl(int fd, unsigned long request, long arg) {
  int r;
  do r = ioctl(fd, request, arg);
  while (r < 0 && errno == EINTR);
  return r;
}

template <class T>
int IoctlPtr(int fd, unsigned long request, T* arg) {
  int r;
  do r = ioctl(fd, request, arg);
  while (r < 0 && errno == EINTR);
  return r;
}

void CloseFd(int fd) {
  // close(2) must not be retried on EINTR under Linux: the descriptor is gone.
  if (fd >= 0) ::close(fd);
}

// State shared by Open and its opener thread; whoever comes last cleans up.
struct OpenerState {
  std::mutex m;
  std::condition_variable cv;
  int fd = -1;
  int error = 0;  // errno of a failed open
  bool done = false;
  bool abandoned = false;
};

// Waits on fd for events until deadline. 1 = ready, 0 = deadline, -1 = error.
// A stop is looked at every kStopSliceMs: -2 = stopped. now, when the caller
// has just read the clock, spares the first look at it.
int PollUntil(int fd, short events, Steady::time_point deadline, short& revents,
              const std::atomic<int>* stop, const Steady::time_point* now = nullptr) {
  for (;;) {
    if (stop != nullptr && stop->load() != 0) return -2;
    auto left = deadline - (now != nullptr ? *now : Steady::now());
    now = nullptr;
    if (left < Steady::duration::zero()) left = Steady::duration::zero();
    const bool sliced = stop != nullptr && left > std::chrono::milliseconds(CnComm::kStopSliceMs);
    if (sliced) left = std::chrono::milliseconds(CnComm::kStopSliceMs);
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    pollfd p{fd, events, 0};
    int r = ::ppoll(&p, 1, &ts, nullptr);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0 && sliced) continue;
    revents = p.revents;
    return r;
  }
}

CnComm::OpenError ErrorKind(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return CnComm::OpenError::Missing;
    case EBUSY:
    case EWOULDBLOCK:
      return CnComm::OpenError::Busy;
    case EACCES:
    case EPERM:
      return CnComm::OpenError::Denied;
    case ENOTTY:
      return CnComm::OpenError::NotTerminal;
    default:
      return CnComm::OpenError::Other;
  }
}

}  // namespace

CnComm::CnComm() : opener_(&CnComm::OpenDeviceNode) {}
CnComm::CnComm(OpenFunction opener) : opener_(std::move(opener)) {}
CnComm::~CnComm() {
  Close();
}

int CnComm::OpenDeviceNode(const std::string& path) {
  int fd;
  do fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  return fd;
}

bool CnComm::Open(std::uint32_t port, const std::string& devicePath, std::uint32_t baud) {
  if (IsOpen()) Close();
  PortNumber = port;
  PortName = devicePath;
  LastOpenError = OpenError::None;

  auto state = std::make_shared<OpenerState>();
  std::thread([state, opener = opener_, path = devicePath] {
    int fd = opener(path);
    const int error = fd < 0 ? errno : 0;
    std::lock_guard<std::mutex> lock(state->m);
    if (state->abandoned) {
      CloseFd(fd);  // Open already reported failure; never keep the port held
      return;
    }
    state->fd = fd;
    state->error = error;
    state->done = true;
    state->cv.notify_all();
  }).detach();

  int fd = -1;
  {
    std::unique_lock<std::mutex> lock(state->m);
    if (!state->cv.wait_for(lock, std::chrono::milliseconds(kOpenWaitMs),
                            [&] { return state->done; })) {
      state->abandoned = true;
      LastOpenError = OpenError::TimedOut;
      return false;
    }
    fd = state->fd;
    if (fd < 0) LastOpenError = ErrorKind(state->error);
  }
  if (fd < 0) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));

  // No sharing: a second program (or task) must not open the same port.
  int r;
  do r = ::flock(fd, LOCK_EX | LOCK_NB);
  while (r < 0 && errno == EINTR);
  if (r < 0) {
    LastOpenError = ErrorKind(errno);
    CloseFd(fd);
    return false;
  }
  Ioctl(fd, TIOCEXCL, 0);  // root may still open it; the flock is what counts
  Handle = fd;
  if (!SetLine(baud)) {
    LastOpenError = errno == ENOTTY || errno == EINVAL ? OpenError::NotTerminal : OpenError::Other;
    Close();
    return false;
  }
  PurgeInput();
  return true;
}

bool CnComm::SetLine(std::uint32_t baud) {
  if (baud == 0) return false;  // B0 would hang the line up
  termios2 tio{};
  if (IoctlPtr(Handle, TCGETS2, &tio) < 0) return false;
  tio.c_iflag = 0;  // raw: no break, parity, CR/NL or XON/XOFF processing
  tio.c_oflag = 0;
  tio.c_lflag = 0;
  tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT) | CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT) | CS8 | CREAD | CLOCAL;
  tio.c_ispeed = baud;
  tio.c_ospeed = baud;
  // VMIN 1 with O_NONBLOCK: "nothing yet" is EAGAIN and a 0 from read(2)
  // can only mean hang-up (VMIN 0 would return 0 for both).
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (IoctlPtr(Handle, TCSETS2, &tio) < 0) return false;
  BaudRate = baud;
  return true;
}

std::string CnComm::OpenErrorText() const {
  switch (LastOpenError) {
    case OpenError::None:
      return {};
    case OpenError::Missing:
      return PortName + " does not exist";
    case OpenError::Busy:
      return PortName + " is busy: another program has it open";
    case OpenError::Denied:
      return PortName + ": permission denied";
    case OpenError::NotTerminal:
      return PortName + " is not a serial port";
    case OpenError::TimedOut:
      return PortName + " did not open within a second";
    case OpenError::Other:
      break;
  }
  return PortName + " cannot be opened";
}

void CnComm::Close() {
  if (Handle < 0) return;
  Ioctl(Handle, TCFLSH, TCIFLUSH);
  // The exclusive flag belongs to the terminal, not to this descriptor: left
  // set, it outlives the close while any other process (a simulator, a
  // terminal program) keeps the terminal open, and every later open(2) by an
  // ordinary user fails with EBUSY.
  Ioctl(Handle, TIOCNXCL, 0);
  int r;
  do r = ::flock(Handle, LOCK_UN);
  while (r < 0 && errno == EINTR);
  CloseFd(Handle);
  Handle = -1;
  mayHaveInput_ = false;
}

void CnComm::PurgeInput() {
  mayHaveInput_ = false;
  if (Handle >= 0) Ioctl(Handle, TCFLSH, TCIFLUSH);
}

bool CnComm::Write(const std::uint8_t* data, std::size_t length) {
  if (Handle < 0) return false;
  // The clock is read only when the write has to wait: a frame almost always
  // fits the output queue at once.
  std::optional<Steady::time_point> deadline;
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = ::write(Handle, data + done, length - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (!deadline) deadline = Steady::now() + std::chrono::milliseconds(kWriteConstantMs);
      short revents = 0;
      int r = PollUntil(Handle, POLLOUT, *deadline, revents, Stop);
      if (r <= 0 || (revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
      continue;
    }
    return false;
  }
  return Drain(length);
}

bool CnComm::Drain(std::size_t length) {
  // Return once the bytes are out, as a synchronous write does; tcdrain would
  // wait without a bound, so the output queue is watched instead.
  // The bound starts at the first look that finds bytes still queued (a
  // few microseconds after the write): most looks find none, and need no
  // clock.
  std::optional<Steady::time_point> deadline;
  for (;;) {
    int queued = 0;
    if (IoctlPtr(Handle, TIOCOUTQ, &queued) < 0) return false;
    if (queued <= 0) return true;
    // A stop is no fault of the port: the bytes are queued, the task ends.
    if (Stop != nullptr && Stop->load() != 0) return true;
    const auto now = Steady::now();
    if (!deadline) {
      const auto lineMs = BaudRate == 0 ? 0 : static_cast<long>(length) * 10 * 1000 / BaudRate;
      deadline = now + std::chrono::milliseconds(kWriteConstantMs + lineMs);
    }
    if (now >= *deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

long CnComm::Read(std::uint8_t* buf, std::size_t length) {
  if (Handle < 0) return -1;
  const auto start = Steady::now();
  const auto total = start + std::chrono::milliseconds(
                                 kReadConstantMs + kReadMultiplierMs * static_cast<long>(length));
  auto deadline = total;
  std::size_t got = 0;
  // Poll first unless bytes are known to be waiting: a ready descriptor
  // returns from ppoll at once, so nothing waits that is already in.
  bool readable = mayHaveInput_;
  // The first wait counts from the start just read.
  const Steady::time_point* now = &start;
  while (got < length) {
    if (!readable) {
      short revents = 0;
      int r = PollUntil(Handle, POLLIN, deadline, revents, Stop, now);
      now = nullptr;
      if (r == -2) break;  // stopped: what came so far
      if (r < 0) return -1;
      if (r == 0) break;  // time-out: a short read is a result
      if (!(revents & POLLIN) && (revents & (POLLERR | POLLHUP | POLLNVAL))) return -1;
    }
    const std::size_t asked = length - got;
    ssize_t n = ::read(Handle, buf + got, asked);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      // A terminal's read returns what is queued, up to the request: less
      // than asked means the queue is empty now.
      mayHaveInput_ = static_cast<std::size_t>(n) == asked;
      readable = false;
      if (got == length) break;  // whole: no clock needed for a next wait
      auto interval = Steady::now() + std::chrono::milliseconds(kReadIntervalMs);
      deadline = interval < total ? interval : total;
      now = nullptr;  // the clock has moved on since the start
      continue;
    }
    mayHaveInput_ = false;
    if (n == 0) return -1;  // hang-up: the device is gone
    if (errno == EINTR) {
      readable = true;
      continue;
    }
    if (errno != EAGAIN) return -1;
    readable = false;
  }
  return static_cast<long>(got);
}

void CnComm::Escape(std::uint32_t function) {
  if (Handle < 0) return;
  int bits = 0;
  unsigned long request = 0;
  switch (function) {
    case kSetRts:
      bits = kModemRts;
      request = TIOCMBIS;
      break;
    case kClrRts:
      bits = kModemRts;
      request = TIOCMBIC;
      break;
    case kSetDtr:
      bits = kModemDtr;
      request = TIOCMBIS;
      break;
    case kClrDtr:
      bits = kModemDtr;
      request = TIOCMBIC;
      break;
    default:
      return;
  }
  IoctlPtr(Handle, request, &bits);  // no modem lines on a pty: ignored
}

}  // namespace qzisp
