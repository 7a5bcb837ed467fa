#pragma once
// LogSearch: the task logs searched and filtered, in a window of its own
// (Operation > Search logs, Ctrl+F). A text to look for, the result of the
// cycle (any, passed, failed) and the task with its port; the matching lines
// of every log are listed, each after its log's name.
//
// A log is read as cycles: a cycle begins with the task's "run" line and has
// passed when it holds the task's success line; a cycle that did not pass
// and is not the running one of its task has failed.
//
// UI thread only.
#include <QDialog>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace qzisp::gui {

struct LogCycle {
  enum class Result { Running, Passed, Failed };
  QStringList Lines;
  Result Outcome = Result::Running;
};

// The cycles of one task's log. running: the task is in a cycle now (its
// last cycle has not ended yet).
std::vector<LogCycle> SplitCycles(const QString& log, bool running);

struct LogFilter {
  QString Text;  // case-insensitive; empty: every line
  enum class Result { Any, Passed, Failed } Outcome = Result::Any;
  int Task = -1;  // -1: every task
};

// One log as the search sees it.
struct SearchedLog {
  QString Name;  // "LOG0 COM3"
  QString Text;
  bool Running = false;
};

// The matching lines, each as "<name>: <line>".
QStringList SearchLogs(const std::vector<SearchedLog>& logs, const LogFilter& filter);

class LogSearch : public QDialog {
  Q_OBJECT

 public:
  // logs gives the logs as they are now, each time the search runs.
  LogSearch(std::uint16_t langId, std::function<std::vector<SearchedLog>()> logs,
            QWidget* parent = nullptr);

  QLineEdit* TextEdit() const { return text_; }
  QComboBox* ResultList() const { return result_; }
  QComboBox* TaskList() const { return task_; }
  QPlainTextEdit* Results() const { return results_; }

  // Reads the logs again and lists what matches.
  void Search();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::function<std::vector<SearchedLog>()> logs_;
  QLineEdit* text_;
  QComboBox* result_;
  QComboBox* task_;
  QPlainTextEdit* results_;
};

}  // namespace qzisp::gui
