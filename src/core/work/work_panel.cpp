/*
 * Drives the work panel's rows: DownloadAll starts each selected idle row that has a port, and
 * refuses rows whose port another busy task holds. WatchFile runs once a second and waits until a
 * changed image file has stayed the same for the settle time and, for HEX, is whole. It then loads
 * the file unless reloading is left to the start, and calls DownloadAll. seen_ and seenSince_
 * track the version seen changing, and givenUp_ holds the version already reported so it is not
 * reported again. UpdatePorts and ChoosePort tie rows to port table entries through the profile's
 * "ComPort<i>" keys.
 */
#include "core/work/work_panel.h"

#include <algorithm>
#include <mutex>

#include "core/common/file_io.h"
#include "core/common/format.h"
#include "core/common/paths.h"
#include "core/common/profile.h"
#include "core/common/prompt.h"
#include "core/common/string_table.h"
#include "core/image/qzisp_doc.h"
#include "core/work/programming_task.h"

namespace qzisp {

// A file that cannot be stat'ed reads as unchanged, so a file deleted after loading starts
// nothing.
bool FileChangedSince(const std::string& path, const FileStatus& loaded) {
  FileStatus now;
  if (!GetFileStatus(path, now)) return false;
  return now.ModificationTime != loaded.ModificationTime ||
         now.ModificationNanos != loaded.ModificationNanos;
}

int WorkPanel::PortHolder(unsigned task) const {
  if (task >= rows_.size()) return -1;
  const std::uint32_t port = rows_[task].Task->PortNumber();
  // Port 0 means the task has no port, so it can share with nobody.
  if (port == 0) return -1;
  // Returns the first busy other row on the same port, for example row 0 when rows 0 and 1 are
  // both on port 3 and row 0 runs.
  for (unsigned i = 0; i < rows_.size(); ++i)
    if (i != task && rows_[i].Task->Busy() && rows_[i].Task->PortNumber() == port)
      return static_cast<int>(i);
  return -1;
}

int WorkPanel::DownloadAll() {
  refused_.clear();
  if (doc_.FilePath.empty()) {
    prompt_.Message("未加载文件.");
    return 0;
  }
  if (beforeStart && !beforeStart()) return 0;
  bool switchedOff = false;
  // With "reload before each download" on, the file is loaded once here under the document mutex.
  // The flag stays off while the loop starts tasks and is restored after, or at once if the load
  // fails.
  if (doc_.Production.ReOpenFile && FileExists(doc_.FilePath)) {
    std::lock_guard lock(doc_.mutex);
    doc_.Production.ReOpenFile = false;
    switchedOff = true;
    if (!doc_.OpenImageFile(doc_.FilePath)) {
      doc_.Production.ReOpenFile = true;
      return 0;
    }
  }
  int started = 0;
  for (unsigned i = 0; i < rows_.size(); ++i) {
    Row& row = rows_[i];
    // Running tasks are skipped: a second start would stop them.
    if (!row.HasPort || !row.Selected || row.Task->Busy()) continue;
    // A refused row is listed as (row, holder) in refused_, which was cleared at the top so it
    // describes only this call.
    if (const int holder = PortHolder(i); holder >= 0) {
      refused_.emplace_back(i, static_cast<unsigned>(holder));
      continue;
    }
    if (row.Task->OnDownload() == ProgrammingTask::Start::Started) ++started;
  }
  if (switchedOff) {
    std::lock_guard lock(doc_.mutex);
    doc_.Production.ReOpenFile = true;
  }
  return started;
}

namespace {

// The change time is compared as well as size and modification time, so a rewrite that keeps the
// modification time still counts as a new version.
bool SameVersion(const FileStatus& a, const FileStatus& b) {
  return a.Size == b.Size && a.ModificationTime == b.ModificationTime &&
         a.ModificationNanos == b.ModificationNanos && a.ChangeTime == b.ChangeTime &&
         a.ChangeNanos == b.ChangeNanos;
}

}  // namespace

bool HexHasEndRecord(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // Leading blanks, tabs and CRs are skipped and blank lines are ignored; for example,
    // ":00000001FF" has '0','1' at positions 7 and 8 and is 11 characters long, so it matches.
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) continue;
    line.remove_prefix(first);
    // ":LLAAAATT": the type is the fourth byte.
    if (line.size() >= 11 && line[0] == ':' && line[7] == '0' && line[8] == '1') return true;
  }
  return false;
}

bool WorkPanel::FileWhole(const std::string& path, const FileStatus& now) {
  // The check is a case-sensitive substring test anywhere in the path, so "a.hex.bak" also counts
  // as HEX.
  if (path.find(".hex") == std::string::npos) return true;  // the reader's own rule
  std::string text;
  // A file that cannot be read now is judged by the load, which says why.
  if (!ReadWholeFile(path, text) || HexHasEndRecord(text)) return true;
  // Recording this version lets WatchFile skip it and keep quiet until the file changes again.
  givenUp_ = now;
  Notice(
      Format(ByLang(doc_.LangId, "文件“%s”不完整（没有HEX结束记录），等它写完后再装载。",
                    "The file \"%s\" is incomplete (no HEX end-of-file record): it is loaded once "
                    "it has been written whole."),
             path.c_str()));
  return false;
}

void WorkPanel::Notice(const std::string& text) {
  if (watchNotice)
    watchNotice(text);
  else
    prompt_.Message(text);
}

bool WorkPanel::WatchFile() {
  const std::string path = doc_.FilePath;
  // A path containing "qzf" in WatchPath is never watched.
  if (path.empty() || doc_.Production.FileStatus == 0 ||
      doc_.WatchPath.find("qzf") != std::string::npos)
    return false;
  bool anyIdle = false;
  for (const auto& row : rows_) anyIdle |= row.HasPort && row.Selected && !row.Task->Busy();
  if (!anyIdle) return false;
  FileStatus now;
  // When the file is back to its loaded version or cannot be stat'ed, forgetting seen_ makes the
  // next change start its settle time afresh.
  if (!FileChangedSince(path, doc_.Status) || !GetFileStatus(path, now)) {
    seen_.reset();
    return false;
  }
  // A writer may still be at it: wait until the file has been left alone
  // for the settle time, measured from the last change this watch saw. The
  // file's time stamps are no measure: they come from whatever clock the
  // writer (or a file server) has.
  const auto steadyNow = std::chrono::steady_clock::now();
  if (!seen_ || !SameVersion(*seen_, now)) {
    seen_ = now;
    seenSince_ = steadyNow;
  }
  const bool hex = path.find(".hex") != std::string::npos;
  // At one-second ticks, a HEX file last changed at tick 0 is taken at tick 1 (1 s ≥ 500 ms),
  // while a binary one waits until 3 s have passed.
  if (steadyNow - seenSince_ < (hex ? kSettleTime : kBinSettleTime)) return false;
  if (givenUp_ && SameVersion(*givenUp_, now)) return false;
  if (!FileWhole(path, now)) return false;
  // When the reload flag is set, the load is left to DownloadAll.
  if (!doc_.Production.ReOpenFile) {
    std::lock_guard lock(doc_.mutex);
    // The loader's reasons go where the watch's own go.
    RecordingPrompt reasons;
    Prompt& before = doc_.prompt();
    // The loader's prompt is swapped only when watchNotice is set and is restored right after the
    // call, so its reasons end up in the same place as the watch's own notices.
    if (watchNotice) doc_.SetPrompt(&reasons);
    const bool opened = doc_.OpenImageFile(path);
    if (watchNotice) doc_.SetPrompt(&before);
    for (const std::string& r : reasons.messages) Notice(r);
    if (!opened) {
      // Said once for this version, not every second.
      givenUp_ = now;
      return false;
    }
  }
  givenUp_.reset();
  const bool started = DownloadAll() > 0;
  // "Reload before each download" loads in DownloadAll; a failure there is
  // reported once for this version too.
  if (FileChangedSince(path, doc_.Status)) givenUp_ = now;
  return started;
}

void WorkPanel::UpdatePorts(const std::vector<ScannedPort>& table, const Profile& profile) {
  for (unsigned i = 0; i < rows_.size(); ++i) {
    Row& row = rows_[i];
    // HasPort is cleared on every row and set again only if the saved port is in the new table.
    row.HasPort = false;  // the check mark stays as it was
    row.PortIndex = -1;
    if (table.empty()) {
      row.Task->SetPort(0, false);
      continue;
    }
    const auto saved = profile.GetInt("Settings", Format("ComPort%u", i), 0);
    for (size_t k = 0; k < table.size(); ++k) {
      if (static_cast<std::int64_t>(table[k].Entry.Port) != saved) continue;
      row.PortIndex = static_cast<int>(k);
      row.Task->SetPort(table[k].Entry.Port, table[k].Entry.IsAdapter != 0);
      row.HasPort = true;
      row.Selected = true;
      break;
    }
    // Every busy row is asked to stop, even one whose port was found again; when the table is
    // empty, the continue above skips this.
    if (row.Task->Busy()) row.Task->RequestStop();
  }
}

bool WorkPanel::ChoosePort(unsigned task, int index, const std::vector<ScannedPort>& table,
                           Profile& profile) {
  // An out-of-range row or index changes nothing and returns true, since nothing failed to store.
  if (task >= rows_.size() || index < 0 || static_cast<size_t>(index) >= table.size()) return true;
  Row& row = rows_[task];
  const _T_PORT_& entry = table[static_cast<size_t>(index)].Entry;
  row.Task->SetPort(entry.Port, entry.IsAdapter != 0);
  row.PortIndex = index;
  row.HasPort = true;
  row.Selected = true;
  return profile.WriteInt("Settings", Format("ComPort%u", task), entry.Port);
}

bool WorkPanel::AllSelected() const {
  // Rows without a port are ignored, so a panel with no ports counts as all selected.
  for (const auto& row : rows_)
    if (row.HasPort && !row.Selected) return false;
  return true;
}

void WorkPanel::SelectAll(bool on) {
  for (auto& row : rows_)
    if (row.HasPort) row.Selected = on;
}

}  // namespace qzisp
