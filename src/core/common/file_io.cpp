#include "core/common/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace qzisp {
namespace {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A process killed between creating its temporary file and the rename leaves
// "<name>.tmp.<pid>.<n>" behind. The next write of the same file removes those
// of processes that no longer exist; a live writer's file is left alone.
void RemoveStaleTemporaries(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return;
  const std::string prefix = name + ".tmp.";
  while (dirent* e = ::readdir(d)) {
    const std::string entry = e->d_name;
    if (entry.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = entry.substr(prefix.size());
    const auto dot = rest.find('.');
    if (dot == 0 || dot == std::string::npos || rest.find_first_not_of("0123456789") != dot ||
        dot > 9)
      continue;
    const pid_t pid = static_cast<pid_t>(std::stol(rest.substr(0, dot)));
    if (pid == ::getpid() || pid <= 0) continue;
    if (::kill(pid, 0) != 0 && errno == ESRCH) ::unlinkat(::dirfd(d), entry.c_str(), 0);
  }
  ::closedir(d);
}

}  // namespace

FileLock::FileLock(const std::string& path, Mode mode) {
  fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return;
  while (::flock(fd_, mode == Exclusive ? LOCK_EX : LOCK_SH) != 0) {
    if (errno != EINTR) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

namespace {

// The descriptor of an open that asked not to block, checked again on the
// descriptor (the name may have been swapped since it was looked at), and
// made blocking; -1 (errno EISDIR or EINVAL) when it is no regular file.
int KeepIfRegular(int fd) {
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    errno = error;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

int OpenRegularFile(const std::string& path) {
  // Look before opening, so a device is never opened at all (opening a
  // serial port raises its modem lines); check again on the descriptor, in
  // case the name was swapped in between.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  // O_NONBLOCK: a FIFO put in place after the check must not hang the open.
  return KeepIfRegular(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

int OpenRegularFileForAppend(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  return KeepIfRegular(::open(
      path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
}

std::string OpenErrorText(int error) {
  return error == EINVAL ? std::string("not a regular file") : std::string(std::strerror(error));
}

namespace {

bool ReadRegular(const std::string& path, std::string& out, size_t limit, bool cut) {
  out.clear();
  int fd = OpenRegularFile(path);
  if (fd < 0) return false;
  char buf[16384];
  bool ok = true;
  int error = 0;
  for (;;) {
    const size_t room = cut ? std::min(sizeof buf, limit - out.size()) : sizeof buf;
    if (room == 0) break;
    ssize_t n = ::read(fd, buf, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      ok = false;
      break;
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > limit) {
      error = EFBIG;
      ok = false;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!ok) errno = error;
  return ok;
}

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a chain of symbolic links ends at (which need not exist yet).
bool FollowLinks(std::string& path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4095) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return false;
    target.resize(static_cast<size_t>(n));
    path = !target.empty() && target[0] == '/' ? target : DirectoryOf(path) + "/" + target;
  }
  errno = ELOOP;
  return false;
}

// Where the folder refuses a new file: rewrite the writable file itself. Not
// crash-safe, but the only way to keep the user's change there.
bool WriteInPlace(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  errno = saved;
  return ok;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& out, size_t limit) {
  return ReadRegular(path, out, limit, false);
}

bool ReadFileHead(const std::string& path, std::string& out, size_t limit) {
  return ReadRegular(path, out, limit, true);
}

bool WriteFileAtomic(const std::string& requested, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  std::string path = requested;
  if (!FollowLinks(path)) return false;

  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      errno = EINVAL;
      return false;
    }
    // The rename would replace a file whatever its mode, since only the
    // folder's permission counts; a protected file must stay as it is.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0) {
      errno = EACCES;
      return false;
    }
  }

  const std::string dir = DirectoryOf(path);
  const std::string name = path.substr(path.find_last_of('/') + 1);
  // A name close to the 255-byte limit leaves no room for the suffix, so the
  // temporary takes only the start of it.
  const std::string tmp = dir + "/" + name.substr(0, 200) + ".tmp." + std::to_string(::getpid()) +
                          "." + std::to_string(counter.fetch_add(1));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (exists && (errno == EACCES || errno == EPERM)) return WriteInPlace(path, bytes);
    return false;
  }
  if (exists) {
    // Keep the mode and owner of the file being replaced.
    // (Only root may give a file away; for others fchown fails harmlessly.)
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) errno = 0;
    ::fchmod(fd, st.st_mode & 07777);
  }
  bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    errno = saved;
    return false;
  }
  // Make the rename itself durable.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  RemoveStaleTemporaries(dir, name.substr(0, 200));
  return true;
}

}  // namespace qzisp
