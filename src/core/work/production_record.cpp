#include "core/work/production_record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "core/common/file_io.h"
#include "core/common/format.h"

namespace qzisp {

std::string CsvField(const std::string& field) {
  // A cell a spreadsheet would run as a formula (a file or model name, a
  // chip's text in a message) is kept as text: a leading apostrophe, and
  // quoted.
  const bool formula =
      !field.empty() && std::string_view("=+-@\t\r").find(field[0]) != std::string_view::npos;
  if (!formula && field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string out = formula ? "\"'" : "\"";
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

namespace {

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

const char* ProductionRecord::Header() {
  return "time,port,model,firmware,code_crc16,serial_number,id,result,message,seconds\n";
}

std::string ProductionRecord::Line(const CycleRecord& r) {
  return CsvField(r.Time) + ',' + CsvField(r.Port) + ',' + CsvField(r.Model) + ',' +
         CsvField(r.Firmware) + ',' + Format("0x%04X", r.CodeCrc) + ',' + CsvField(r.SerialNumber) +
         ',' + CsvField(r.Id) + ',' +
         (r.Interrupted ? "interrupted"
          : r.Success   ? "pass"
          : r.Stopped   ? "stopped"
                        : "fail") +
         ',' + CsvField(r.Message) + ',' + Format("%.2f", r.Seconds) + '\n';
}

bool ProductionRecord::Open(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  path_ = path;
  // O_APPEND: several programs may record into one file line by line.
  fd_ = OpenRegularFileForAppend(path);
  if (fd_ < 0) return false;
  // Several programs may create the file at once: under the lock only the
  // first finds it empty and writes the header.
  if (::flock(fd_, LOCK_EX) != 0) {
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    errno = error;
    return false;
  }
  struct stat st {};
  const bool ok = ::fstat(fd_, &st) == 0 &&
                  (st.st_size != 0 || (WriteAll(fd_, Header()) && ::fdatasync(fd_) == 0));
  const int error = errno;
  ::flock(fd_, LOCK_UN);
  if (!ok) {
    ::close(fd_);
    fd_ = -1;
    errno = error;
    return false;
  }
  return true;
}

bool ProductionRecord::Append(const CycleRecord& record) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  struct stat before {};
  const bool sized = ::fstat(fd_, &before) == 0;
  // One write per line, so concurrent appenders never interleave inside it.
  if (WriteAll(fd_, Line(record)) && ::fdatasync(fd_) == 0) return true;
  const int error = errno;
  // A full disk takes part of a line: cut it off (the record only ever grows
  // by whole lines, so the size before is where this line began).
  if (sized && ::ftruncate(fd_, before.st_size) == 0) ::fdatasync(fd_);
  errno = error;
  return false;
}

ProductionRecord::~ProductionRecord() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace qzisp
