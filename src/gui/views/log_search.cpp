/*
 * Splits each task log into run cycles, marks each cycle passed, failed or still running, and
 * filters their lines by text, outcome and task. The dialog pulls fresh logs through its callback
 * whenever a field changes or it is shown, rebuilds the task list from them and lists the matches
 * as plain text; SplitCycles and SearchLogs do the work.
 */
#include "gui/views/log_search.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "core/common/string_table.h"
#include "core/work/task_messages.h"

namespace qzisp::gui {
namespace {

// A log line is "<time> <--> <text>"; the task's own texts are looked for
// in both languages, so a log written before a language change still reads.
bool LineSays(const QString& line, TaskMessage m) {
  // A line matches only at its end, after the separator, so a message quoted inside other text
  // does not count.
  for (std::uint16_t lang : {kLangChinese, kLangEnglish})
    if (line.endsWith(QStringLiteral(" <--> ") + QString::fromUtf8(MessagesFor(lang)[m])))
      return true;
  return false;
}

}  // namespace

std::vector<LogCycle> SplitCycles(const QString& log, bool running) {
  std::vector<LogCycle> cycles;
  for (const QString& raw : log.split(u'\n')) {
    const QString line = raw.endsWith(u'\r') ? raw.chopped(1) : raw;
    if (line.isEmpty()) continue;
    // Lines before the first run line form a cycle of their own. Example: "a", "… <--> run", "…
    // <--> success", "… <--> run" with running true gives [a] failed, [run, success] passed, [run]
    // running.
    if (cycles.empty() || LineSays(line, kMsgRun)) cycles.emplace_back();
    LogCycle& c = cycles.back();
    c.Lines.push_back(line);
    // Once a success line is seen, later lines of the cycle do not change the outcome.
    if (LineSays(line, kMsgDownloadDone)) c.Outcome = LogCycle::Result::Passed;
  }
  // Every cycle before the last has ended; the last one too unless its
  // task still runs.
  for (std::size_t i = 0; i < cycles.size(); ++i) {
    const bool last = i + 1 == cycles.size();
    if (cycles[i].Outcome != LogCycle::Result::Passed && !(last && running))
      cycles[i].Outcome = LogCycle::Result::Failed;
  }
  return cycles;
}

QStringList SearchLogs(const std::vector<SearchedLog>& logs, const LogFilter& filter) {
  QStringList out;
  for (std::size_t t = 0; t < logs.size(); ++t) {
    // Task is compared with the log's position in logs, so the task list must follow the same
    // order.
    if (filter.Task >= 0 && static_cast<std::size_t>(filter.Task) != t) continue;
    for (const LogCycle& c : SplitCycles(logs[t].Text, logs[t].Running)) {
      if (filter.Outcome == LogFilter::Result::Passed && c.Outcome != LogCycle::Result::Passed)
        continue;
      if (filter.Outcome == LogFilter::Result::Failed && c.Outcome != LogCycle::Result::Failed)
        continue;
      for (const QString& line : c.Lines)
        if (filter.Text.isEmpty() || line.contains(filter.Text, Qt::CaseInsensitive))
          out.push_back(logs[t].Name + QStringLiteral(": ") + line);
    }
  }
  return out;
}

LogSearch::LogSearch(std::uint16_t langId, std::function<std::vector<SearchedLog>()> logs,
                     QWidget* parent)
    : QDialog(parent), logs_(std::move(logs)) {
  auto text = [langId](const char* zh, const char* en) {
    return QString::fromUtf8(ByLang(langId, zh, en));
  };
  setWindowTitle(text("查找日志", "Search logs"));
  setObjectName(QStringLiteral("LogSearch"));
  text_ = new QLineEdit(this);
  text_->setPlaceholderText(text("要查找的文字", "Text to find"));
  result_ = new QComboBox(this);
  result_->addItems(
      {text("全部结果", "Any result"), text("通过", "Passed"), text("失败", "Failed")});
  task_ = new QComboBox(this);
  results_ = new QPlainTextEdit(this);
  results_->setReadOnly(true);
  results_->setLineWrapMode(QPlainTextEdit::NoWrap);

  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(text("查找:", "Find:"), this), 0, 0);
  grid->addWidget(text_, 0, 1);
  grid->addWidget(result_, 0, 2);
  grid->addWidget(task_, 0, 3);
  grid->addWidget(results_, 1, 0, 1, 4);
  grid->setColumnStretch(1, 1);
  resize(760, 480);

  connect(text_, &QLineEdit::textChanged, this, &LogSearch::Search);
  connect(result_, &QComboBox::currentIndexChanged, this, &LogSearch::Search);
  connect(task_, &QComboBox::currentIndexChanged, this, &LogSearch::Search);
  // Added after the connections: the first item becomes current, which emits currentIndexChanged
  // and runs a Search.
  task_->addItem(text("全部任务", "Every task"));
}

void LogSearch::Search() {
  const std::vector<SearchedLog> logs = logs_ ? logs_() : std::vector<SearchedLog>{};
  // The task list follows the logs (and the ports they run on now).
  {
    // Rebuilding the list changes the current index; blocked signals keep that from starting
    // nested searches.
    const QSignalBlocker quiet(task_);
    const int chosen = task_->currentIndex();
    while (task_->count() > 1) task_->removeItem(1);
    for (const SearchedLog& l : logs) task_->addItem(l.Name);
    // A choice past the new end, when logs vanished, falls back to every task.
    task_->setCurrentIndex(chosen < task_->count() ? chosen : 0);
  }
  LogFilter filter;
  filter.Text = text_->text();
  // The combo's items are in the enum's order: Any, Passed, Failed.
  filter.Outcome = static_cast<LogFilter::Result>(result_->currentIndex());
  // Item 0 is every task and gives -1; item k picks logs[k - 1].
  filter.Task = task_->currentIndex() - 1;
  results_->setPlainText(SearchLogs(logs, filter).join(u'\n'));
}

void LogSearch::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  Search();
}

}  // namespace qzisp::gui
