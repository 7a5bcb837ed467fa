#include "core/work/work_panel.h"

#include <mutex>

#include "core/common/format.h"
#include "core/common/paths.h"
#include "core/common/profile.h"
#include "core/common/prompt.h"
#include "core/image/qzisp_doc.h"
#include "core/work/programming_task.h"

namespace qzisp {

bool FileChangedSince(const std::string& path, const FileStatus& loaded) {
  FileStatus now;
  if (!GetFileStatus(path, now)) return false;
  return now.ModificationTime != loaded.ModificationTime ||
         now.ModificationNanos != loaded.ModificationNanos;
}

int WorkPanel::PortHolder(unsigned task) const {
  if (task >= rows_.size()) return -1;
  const std::uint32_t port = rows_[task].Task->PortNumber();
  if (port == 0) return -1;
  for (unsigned i = 0; i < rows_.size(); ++i)
    if (i != task && rows_[i].Task->Busy() && rows_[i].Task->PortNumber() == port) return static_cast<int>(i);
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

bool WorkPanel::WatchFile() {
  const std::string path = doc_.FilePath;
  if (path.empty() || doc_.Production.FileStatus == 0 ||
      doc_.WatchPath.find("qzf") != std::string::npos)
    return false;
  bool anyIdle = false;
  for (const auto& row : rows_) anyIdle |= row.HasPort && row.Selected && !row.Task->Busy();
  if (!anyIdle) return false;
  if (!FileChangedSince(path, doc_.Status)) return false;
  if (!doc_.Production.ReOpenFile) {
    std::lock_guard lock(doc_.mutex);
    if (!doc_.OpenImageFile(path)) return false;
  }
  return DownloadAll() > 0;
}

void WorkPanel::UpdatePorts(const std::vector<ScannedPort>& table, const Profile& profile) {
  for (unsigned i = 0; i < rows_.size(); ++i) {
    Row& row = rows_[i];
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
    if (row.Task->Busy()) row.Task->RequestStop();
  }
}

void WorkPanel::ChoosePort(unsigned task, int index, const std::vector<ScannedPort>& table,
                           Profile& profile) {
  if (task >= rows_.size() || index < 0 || static_cast<size_t>(index) >= table.size()) return;
  Row& row = rows_[task];
  const _T_PORT_& entry = table[static_cast<size_t>(index)].Entry;
  row.Task->SetPort(entry.Port, entry.IsAdapter != 0);
  row.PortIndex = index;
  row.HasPort = true;
  row.Selected = true;
  profile.WriteInt("Settings", Format("ComPort%u", task), entry.Port);
}

bool WorkPanel::AllSelected() const {
  for (const auto& row : rows_)
    if (row.HasPort && !row.Selected) return false;
  return true;
}

void WorkPanel::SelectAll(bool on) {
  for (auto& row : rows_)
    if (row.HasPort) row.Selected = on;
}

}  // namespace qzisp
