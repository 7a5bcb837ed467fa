#pragma once
// The work panel's logic over its tasks: starting every selected idle task
// ("Download All", also by Enter and Space), watching the loaded file and
// starting a batch when it changes, and handing a new port table to the
// tasks. The GUI's panel and the CLI's batch both drive it.
//
// Threads: UI thread (the CLI's main thread) only.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/image/file_status.h"
#include "core/transport/port_table.h"

namespace qzisp {

class CQZISPDoc;
class Profile;
class Prompt;
class ProgrammingTask;

class WorkPanel {
 public:
  struct Row {
    ProgrammingTask* Task = nullptr;
    bool HasPort = false;   // box enabled: the task has a port
    bool Selected = false;  // box checked: take part in "Download All"
    int PortIndex = -1;     // the selected line of the port list, -1 none
  };

  WorkPanel(CQZISPDoc& doc, Prompt& prompt) : doc_(doc), prompt_(prompt) {}

  void AddTask(ProgrammingTask* task) { rows_.push_back(Row{task}); }
  std::vector<Row>& Rows() { return rows_; }

  // Number of tasks started. A row whose port another task holds is not
  // started: two workers on one port would garble each other's chip.
  int DownloadAll();
  // Asked before a batch starts anything; false starts nothing (it has
  // said why). Unset: every batch goes ahead.
  std::function<bool()> beforeStart;
  // The index of another running task on task i's port, or -1.
  int PortHolder(unsigned task) const;
  // The rows the last DownloadAll left idle for that reason: (row, holder).
  const std::vector<std::pair<unsigned, unsigned>>& Refused() const { return refused_; }
  // One tick of the file watch (every second): true when a batch started.
  bool WatchFile();
  // A new port table: each task finds its saved port ("ComPort<i>"),
  // running tasks are asked to stop when adapters were found.
  void UpdatePorts(const std::vector<ScannedPort>& table, const Profile& profile);
  // The operator picked line `index` of task i's port list.
  void ChoosePort(unsigned task, int index, const std::vector<ScannedPort>& table, Profile& profile);
  // "All" checked when every task with a port is selected (also when none has one).
  bool AllSelected() const;
  void SelectAll(bool on);

 private:
  CQZISPDoc& doc_;
  Prompt& prompt_;
  std::vector<Row> rows_;
  std::vector<std::pair<unsigned, unsigned>> refused_;
};

// Whether the file's modification time differs from the one recorded when
// it was loaded (a missing file counts as unchanged).
bool FileChangedSince(const std::string& path, const FileStatus& loaded);

}  // namespace qzisp
