/*
 * The constructor opens a non-blocking pipe, watches its read end with a QSocketNotifier and
 * points the four signals at OnSignal, which only writes the signal number as one byte. OnReadable
 * then drains the pipe inside the event loop.
 */
#include "gui/app/quit_on_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>

namespace qzisp::gui {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
int g_pipe[2] = {-1, -1};

void OnSignal(int sig) {
  const int saved = errno;  // the interrupted code may be about to read errno
  const unsigned char byte = static_cast<unsigned char>(sig);
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

QuitOnSignals::QuitOnSignals() {
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
    return;  // signals keep their default effect
  }
  notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &QuitOnSignals::OnReadable);
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int i = 0; i < 4; ++i) ::sigaction(kSignals[i], &sa, &previous_[i]);
}

QuitOnSignals::~QuitOnSignals() {
  if (g_pipe[0] < 0) return;
  // Handlers go back before the pipe closes, so a late signal never writes to a closed or reused
  // descriptor.
  for (int i = 0; i < 4; ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
  notifier_.reset();
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

void QuitOnSignals::OnReadable() {
  unsigned char byte = 0;
  while (::read(g_pipe[0], &byte, 1) == 1) {
    // Only the first signal is kept, and later bytes are still drained so the notifier stops
    // firing; SIGINT (2) arriving first exits with 130.
    if (received_ == 0) received_ = byte;
  }
  if (received_ != 0) QCoreApplication::exit(128 + received_);
}

}  // namespace qzisp::gui
