// The floor of a batch: replays the bytes of one recorded programming cycle
// on every port at once, one thread per port, with the serial port's own
// discipline and nothing else: before each write the unread input is
// discarded (TCFLSH), after it the output queue is watched until empty
// (TIOCOUTQ), and each reply is awaited with ppoll and taken with read(2).
// No protocol, no log, no document: what remains of a batch's time and
// processor use above this is the program's.
//
//   qzisp_bare_replay [--waits] TRACE DEVICE [DEVICE ...]
//
// --waits adds the three pauses every real cycle must make and a replay of
// bytes alone need not: the port's settle time after opening (100 ms), the
// supply-off time after the first exchange, which switches the supply off
// (100 ms), and the pause after the supply goes off at the end (50 ms).
//
// TRACE is the standard error of one cycle run with QZISP_TRACE=1 (lines
// "qzisp COMn tx|rx HH HH ..."); its exchanges are each "tx" with the bytes
// that came back before the next. Prints the batch's wall time, the
// acknowledged frames (exchanges with a reply) and the replies that did not
// match the recording; exit status 1 when a reply is missing.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace {

struct Exchange {
  std::vector<unsigned char> tx, rx;
};

std::vector<Exchange> ReadTrace(const char* path) {
  std::vector<Exchange> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string who, port, tag;
    if (!(words >> who >> port >> tag) || who != "qzisp") continue;
    const bool tx = tag == "tx";
    if (!tx && tag != "rx") continue;
    if (tx) out.emplace_back();
    if (out.empty()) continue;
    std::vector<unsigned char>& bytes = tx ? out.back().tx : out.back().rx;
    std::string hex;
    while (words >> hex)
      bytes.push_back(static_cast<unsigned char>(std::strtoul(hex.c_str(), nullptr, 16)));
  }
  return out;
}

bool Raw(int fd, unsigned baud) {
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) < 0) return false;
  tio.c_iflag = 0;
  tio.c_oflag = 0;
  tio.c_lflag = 0;
  tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT) | CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT) | CS8 | CREAD | CLOCAL;
  tio.c_ispeed = tio.c_ospeed = baud;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  return ioctl(fd, TCSETS2, &tio) == 0;
}

struct Result {
  long frames = 0, mismatched = 0, missing = 0;
  std::string error;
};

bool g_waits = false;

void Pause(int ms) {
  if (g_waits) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void Replay(const std::string& device, const std::vector<Exchange>& trace, Result& result) {
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 || !Raw(fd, 250000)) {
    result.error = device + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return;
  }
  Pause(100);
  std::vector<unsigned char> buf;
  for (const Exchange& x : trace) {
    if (&x == &trace[1]) Pause(100);
    ioctl(fd, TCFLSH, TCIFLUSH);
    std::size_t done = 0;
    while (done < x.tx.size()) {
      const ssize_t n = ::write(fd, x.tx.data() + done, x.tx.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 300);
      } else if (n < 0 && errno != EINTR) {
        result.error = device + ": write: " + std::strerror(errno);
        ::close(fd);
        return;
      }
    }
    int queued = 0;
    while (ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (x.rx.empty()) continue;
    buf.assign(x.rx.size(), 0);
    std::size_t got = 0;
    while (got < buf.size()) {
      pollfd p{fd, POLLIN, 0};
      // The chip's own time (a power-up, an erase) decides; a second is
      // far beyond any of it.
      if (::poll(&p, 1, 1000) <= 0) break;
      const ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
      if (n > 0)
        got += static_cast<std::size_t>(n);
      else if (n == 0 || (errno != EAGAIN && errno != EINTR))
        break;
    }
    ++result.frames;
    if (got < buf.size())
      ++result.missing;
    else if (buf != x.rx)
      ++result.mismatched;
  }
  Pause(50);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--waits") == 0) {
    g_waits = true;
    --argc;
    ++argv;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: qzisp_bare_replay [--waits] TRACE DEVICE [DEVICE ...]\n");
    return 2;
  }
  const std::vector<Exchange> trace = ReadTrace(argv[1]);
  if (trace.empty()) {
    std::fprintf(stderr, "qzisp_bare_replay: no exchanges in %s\n", argv[1]);
    return 2;
  }
  const int ports = argc - 2;
  std::vector<Result> results(static_cast<std::size_t>(ports));
  std::vector<std::thread> threads;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < ports; ++i)
    threads.emplace_back(Replay, std::string(argv[i + 2]), std::cref(trace),
                         std::ref(results[static_cast<std::size_t>(i)]));
  for (auto& t : threads) t.join();
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  long frames = 0, mismatched = 0, missing = 0;
  int status = 0;
  for (const Result& r : results) {
    frames += r.frames;
    mismatched += r.mismatched;
    missing += r.missing;
    if (!r.error.empty()) {
      std::fprintf(stderr, "qzisp_bare_replay: %s\n", r.error.c_str());
      status = 1;
    }
  }
  if (missing) status = 1;
  std::printf("batch_ms %.1f\nframes %ld\nmismatched %ld\nmissing %ld\n", ms, frames, mismatched,
              missing);
  return status;
}
