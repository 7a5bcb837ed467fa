#pragma once
// Whole-file reads and crash-safe whole-file writes.
#include <string>
#include <string_view>

namespace qzisp {

// Opens a regular file for reading without ever blocking: a FIFO, a device
// or a folder is refused at once (errno EISDIR for a folder, EINVAL for the
// others) instead of waiting for a writer or touching a device. -1 (errno
// set) on failure; the caller closes the descriptor.
int OpenRegularFile(const std::string& path);
// The same for appending (created 0644 when missing): a record or log named
// after a FIFO or a device is refused at once instead of waiting for a
// reader or writing into the device.
int OpenRegularFileForAppend(const std::string& path);
// strerror, but "not a regular file" for what the two above refuse.
std::string OpenErrorText(int error);

// Whole file into memory; false (errno set) when it is no regular file, cannot
// be opened or read, or is larger than limit (EFBIG).
bool ReadWholeFile(const std::string& path, std::string& out, size_t limit = 64u << 20);

// At most limit bytes from the start of the file, for readers that never look
// further; larger files are no error. Same refusals as ReadWholeFile.
bool ReadFileHead(const std::string& path, std::string& out, size_t limit);

// Writes bytes to a temporary file beside path, flushes it to disk and
// renames it over path, so readers see either the old or the new file and a
// crash never leaves a torn one. false (errno set) when any step fails; the
// temporary file is removed then.
//
// A symbolic link is followed: the file it points to is replaced (its
// temporary lies beside that file) and the link stays. An existing file
// without write permission, or without any write bit at all (protected even
// from root), is refused with EACCES. Where the folder takes no new file but
// the existing file is writable, the file is rewritten in place.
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
