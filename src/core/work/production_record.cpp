#include "core/work/production_record.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string_view>

#include "core/common/file_io.h"
#include "core/common/format.h"
#include "core/work/line_database.h"

#ifndef QZISP_VERSION
#define QZISP_VERSION "unknown"
#endif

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

RecordOrigin RecordOrigin::Here(const std::string& station, const std::string& lot) {
  RecordOrigin o;
  o.Host = HostName();
  o.Station = station.empty() ? o.Host : station;
  // The login name of the user the program runs as; a user without an
  // entry in the password database is named by number.
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && pw.pw_name)
    o.Operator = pw.pw_name;
  else
    o.Operator = "uid " + std::to_string(::geteuid());
  o.Version = QZISP_VERSION;
  o.Lot = lot;
  return o;
}

std::string NewRecordId() {
  static std::mutex mutex;
  static std::mt19937_64 random = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  std::lock_guard lock(mutex);
  return Format("%016llx", static_cast<unsigned long long>(random()));
}

std::string LocalTimeOf(const std::string& isoTime) {
  std::string t = isoTime.substr(0, 19);
  if (t.size() > 10 && t[10] == 'T') t[10] = ' ';
  return t;
}

const char* RecordRefusalText(RecordRefusal refusal, bool chinese) {
  switch (refusal) {
    case RecordRefusal::EarlierVersion:
      return chinese ? "这是早期版本的生产记录，列数较少：请指定新的记录文件，或将其移走"
                     : "it is the record of an earlier version, with fewer columns: name a new "
                       "record file, or move this one aside";
    case RecordRefusal::NotARecord:
      return chinese ? "这不是生产记录文件（第一行不是记录的表头）：请指定新的记录文件"
                     : "it is not a production record (its first line is not the record's "
                       "header): name a new record file";
    case RecordRefusal::None:
      break;
  }
  return "";
}

namespace {

// The header of the records of earlier versions: their rows have fewer
// columns, and rows of these columns would not fit under it.
constexpr std::string_view kEarlierHeader =
    "time,port,model,firmware,code_crc16,serial_number,id,result,message,seconds\n";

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
  // The columns of earlier versions keep their places; the new ones follow,
  // and the row's name ends the line.
  return "time,port,model,firmware,code_crc16,serial_number,id,result,message,seconds,"
         "station,host,operator,version,sha256,lot,code,record_id\n";
}

std::string ProductionRecord::Line(const CycleRecord& r) {
  return CsvField(r.Time) + ',' + CsvField(r.Port) + ',' + CsvField(r.Model) + ',' +
         CsvField(r.Firmware) + ',' + Format("0x%04X", r.CodeCrc) + ',' + CsvField(r.SerialNumber) +
         ',' + CsvField(r.Id) + ',' +
         (r.Interrupted ? "unknown"
          : r.Success   ? "pass"
          : r.Stopped   ? "stopped"
                        : "fail") +
         ',' + CsvField(r.Message) + ',' + Format("%.2f", r.Seconds) + ',' +
         CsvField(r.Origin.Station) + ',' + CsvField(r.Origin.Host) + ',' +
         CsvField(r.Origin.Operator) + ',' + CsvField(r.Origin.Version) + ',' + CsvField(r.Sha256) +
         ',' + CsvField(r.Origin.Lot) + ',' + CsvField(r.Code) + ',' + CsvField(r.RecordId) + '\n';
}

namespace {

// The file behind an open descriptor, for reading (the record's own is
// opened for appending only).
int ReopenForReading(int fd) {
  return ::open(Format("/proc/self/fd/%d", fd).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
}

bool ReadAt(int fd, std::string& out, off_t at, std::size_t n) {
  out.resize(n);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, out.data() + done, n - done, at + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Looks at a record that already holds text, under its lock: the header
// must be this version's; a header or a last row cut short is cut off.
// false with errno, or with refusal set.
bool CheckRecord(int fd, off_t size, RecordRefusal& refusal) {
  const int in = ReopenForReading(fd);
  if (in < 0) return false;
  const std::string_view header = ProductionRecord::Header();
  std::string head;
  bool ok = ReadAt(in, head, 0, std::min<std::size_t>(static_cast<std::size_t>(size), 4096));
  off_t keep = size;
  if (ok) {
    if (head.size() < header.size() && header.substr(0, head.size()) == head &&
        static_cast<off_t>(head.size()) == size) {
      keep = 0;  // only a header cut short: written anew below
    } else if (head.substr(0, header.size()) != header) {
      refusal = head.substr(0, kEarlierHeader.size()) == kEarlierHeader
                    ? RecordRefusal::EarlierVersion
                    : RecordRefusal::NotARecord;
      ok = false;
    } else {
      // The last line must end; a row cut short goes back to where it began.
      std::string tail;
      off_t at = size;
      for (;;) {
        const off_t from = std::max<off_t>(0, at - 4096);
        if (!ReadAt(in, tail, from, static_cast<std::size_t>(at - from))) {
          ok = false;
          break;
        }
        if (at == size && !tail.empty() && tail.back() == '\n') break;
        const auto nl = tail.find_last_of('\n');
        if (nl != std::string::npos) {
          keep = from + static_cast<off_t>(nl) + 1;
          break;
        }
        at = from;
        if (at == 0) {
          keep = 0;
          break;
        }
      }
    }
  }
  const int error = errno;
  ::close(in);
  errno = error;
  if (ok && keep != size) ok = ::ftruncate(fd, keep) == 0;
  return ok;
}

}  // namespace

bool ProductionRecord::Open(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  path_ = path;
  refusal_ = RecordRefusal::None;
  // O_APPEND: several programs may record into one file line by line.
  fd_ = OpenRegularFileForAppend(path);
  if (fd_ < 0) return false;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    realPath_ = real;
    std::free(real);
  } else {
    realPath_ = path;
  }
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
  bool ok = ::fstat(fd_, &st) == 0 && (st.st_size == 0 || CheckRecord(fd_, st.st_size, refusal_));
  ok = ok && ::fstat(fd_, &st) == 0 &&
       (st.st_size != 0 || (WriteAll(fd_, Header()) && ::fdatasync(fd_) == 0));
  const int error = refusal_ == RecordRefusal::None ? errno : EINVAL;
  ::flock(fd_, LOCK_UN);
  if (!ok) {
    ::close(fd_);
    fd_ = -1;
    errno = error;
    return false;
  }
  return true;
}

bool ProductionRecord::Complete(const std::vector<CycleRecord>& rows, std::size_t& appended,
                                std::string& error) {
  appended = 0;
  if (rows.empty()) return true;
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return error = "the record is not open", false;
  if (::flock(fd_, LOCK_EX) != 0) return error = std::strerror(errno), false;
  std::set<std::string> wanted;
  for (const auto& r : rows) wanted.insert(r.RecordId);
  // The rows' names, read from the end back: a crash leaves the rows it
  // missed among the last ones, so the file is seldom read whole.
  const int in = ReopenForReading(fd_);
  bool ok = in >= 0;
  struct stat st {};
  ok = ok && ::fstat(in, &st) == 0;
  std::set<std::string> present;
  std::string pending;  // a line whose beginning lies before what was read
  const auto look = [&](std::string_view line) {
    // The name is the last field: 16 hex digits, never quoted.
    const auto comma = line.rfind(',');
    if (comma == std::string_view::npos) return;
    const std::string name(line.substr(comma + 1));
    if (wanted.count(name)) present.insert(name);
  };
  for (off_t at = ok ? st.st_size : 0; ok && at > 0 && present.size() < wanted.size();) {
    const off_t from = std::max<off_t>(0, at - 65536);
    std::string text;
    ok = ReadAt(in, text, from, static_cast<std::size_t>(at - from));
    text += pending;
    std::size_t end = text.size();
    for (;;) {
      const std::size_t nl = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
      if (nl == std::string::npos) {
        pending = text.substr(0, end);
        if (from == 0) look(pending);
        break;
      }
      look(std::string_view(text).substr(nl + 1, end - nl - 1));
      end = nl;
    }
    at = from;
  }
  if (in >= 0) ::close(in);
  if (!ok) {
    error = std::string("cannot read it: ") + std::strerror(errno);
    ::flock(fd_, LOCK_UN);
    return false;
  }
  for (const auto& r : rows) {
    if (present.count(r.RecordId)) continue;
    struct stat before {};
    const bool sized = ::fstat(fd_, &before) == 0;
    if (!WriteAll(fd_, Line(r))) {
      error = std::string("cannot write it: ") + std::strerror(errno);
      if (sized && ::ftruncate(fd_, before.st_size) == 0) ::fdatasync(fd_);
      ok = false;
      break;
    }
    present.insert(r.RecordId);
    ++appended;
  }
  if (ok && appended != 0 && ::fdatasync(fd_) != 0) {
    error = std::string("cannot write it: ") + std::strerror(errno);
    ok = false;
  }
  ::flock(fd_, LOCK_UN);
  return ok;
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
