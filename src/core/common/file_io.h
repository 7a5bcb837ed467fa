#pragma once
// Whole-file reads and crash-safe whole-file writes.
#include <string>
#include <string_view>

namespace qzisp {

// Whole file into memory; false when it cannot be opened or read, or is
// larger than limit.
bool ReadWholeFile(const std::string& path, std::string& out, size_t limit = 64u << 20);

// Writes bytes to a temporary file beside path, flushes it to disk and
// renames it over path, so readers see either the old or the new file and a
// crash never leaves a torn one. false (errno set) when any step fails; the
// temporary file is removed then.
bool WriteFileAtomic(const std::string& path, std::string_view bytes);

// An flock held on "<path>.lock" for the lifetime of the object, so that
// read-modify-write cycles of a file are serialised across threads and
// processes. The lock file itself is never replaced, so every party locks
// the same inode (the data file is, by the atomic rename).
class FileLock {
 public:
  enum Mode { Shared, Exclusive };
  FileLock(const std::string& path, Mode mode);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace qzisp
