#pragma once
// The status of a file as the code view shows it and the file watch compares
// it: times, size, attributes and full name.
#include <cstdint>
#include <ctime>
#include <string>

namespace qzisp {

struct FileStatus {
  std::string FullName;
  std::uint64_t Size = 0;
  std::time_t CreationTime = 0;  // birth time where the file system keeps one, else change time
  std::time_t ModificationTime = 0;
  std::int64_t ModificationNanos = 0;  // finer than a second, so quick rewrites are seen
  std::time_t AccessTime = 0;
  // Last change of data or status (writes, renames, time stamps set by hand);
  // unlike the modification time no one can set it back.
  std::time_t ChangeTime = 0;
  std::int64_t ChangeNanos = 0;
  std::uint32_t Attributes = 0;  // st_mode
};

// false when the file cannot be examined.
bool GetFileStatus(const std::string& path, FileStatus& out);

}  // namespace qzisp
