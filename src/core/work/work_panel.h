#pragma once
// The work panel's logic over its tasks: starting every selected idle task
// ("Download All", also by Enter and Space), watching the loaded file and
// starting a batch when it changes, and handing a new port table to the
// tasks. The GUI's panel and the CLI's batch both drive it.
//
// Threads: UI thread (the CLI's main thread) only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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
  // A changed file is taken only once it is whole: unchanged (size, times)
  // for the settle time on this process's monotonic clock, counted from the
  // last change the watch saw (the file's own time stamps may come from
  // another clock) and, for HEX, ending in its end-of-file record. A
  // version that stays incomplete, or fails to load, is reported once.
  bool WatchFile();
  // Where the watch says why it does not take a version; unset: the
  // prompt. The desktop program writes it into the rows' logs: a dialog
  // would hold the watch until someone clicks, while the file goes on being
  // written.
  std::function<void(const std::string&)> watchNotice;
  static constexpr std::chrono::milliseconds kSettleTime{500};
  // A binary image carries no end mark: only a longer quiet tells that its
  // writer is done (a tool that writes in two goes, a copy over a slow
  // share).
  static constexpr std::chrono::milliseconds kBinSettleTime{3000};
  // A new port table: each task finds its saved port ("ComPort<i>"),
  // running tasks are asked to stop when adapters were found.
  void UpdatePorts(const std::vector<ScannedPort>& table, const Profile& profile);
  // The operator picked line `index` of task i's port list.
  // false when the choice could not be stored in the profile (it holds for
  // this run).
  [[nodiscard]] bool ChoosePort(unsigned task, int index, const std::vector<ScannedPort>& table,
                                Profile& profile);
  // "All" checked when every task with a port is selected (also when none has one).
  bool AllSelected() const;
  void SelectAll(bool on);

 private:
  // Whether the version of the file seen now is whole; reports an
  // incomplete one once.
  bool FileWhole(const std::string& path, const FileStatus& now);
  void Notice(const std::string& text);

  CQZISPDoc& doc_;
  Prompt& prompt_;
  std::vector<Row> rows_;
  std::vector<std::pair<unsigned, unsigned>> refused_;
  // The version of the watched file last seen changing, and since when.
  std::optional<FileStatus> seen_;
  std::chrono::steady_clock::time_point seenSince_;
  // The last version that was reported incomplete or failed to load: it is
  // not tried or reported again until the file changes.
  std::optional<FileStatus> givenUp_;
};

// Whether the file's modification time differs from the one recorded when
// it was loaded (a missing file counts as unchanged).
bool FileChangedSince(const std::string& path, const FileStatus& loaded);
// Whether HEX text holds an end-of-file record (type 01) on a line of its own.
bool HexHasEndRecord(std::string_view text);

}  // namespace qzisp
