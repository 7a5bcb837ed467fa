#pragma once
// CLogEditView: one programming task's log (tabs LOG0, LOG1, ...). Lines
// arrive from the task; the operator may type into it as well.
//
// UI thread only: the task's sink brings its lines over before calling
// AppendLog.
#include <QPlainTextEdit>
#include <QTimer>

#include <string>

namespace qzisp::gui {

class CLogEditView : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit CLogEditView(QWidget* parent = nullptr);

  // The exact text "CLEAR" empties the view; anything else is inserted at
  // the caret (the end, unless the operator moved it), with its own line ends.
  void AppendLog(const std::string& text);
  // The same, for the lines a running task reports: while the view is not
  // shown they wait, and go in together at most kHiddenDelayMs later, when
  // the view is shown, or at FlushPending: forty hidden logs taking each
  // report tick's lines were a tenth of the UI thread's time in a batch
  // (every insert resizes the view's scroll range, which posts events).
  void AppendLogLater(const std::string& text);
  static constexpr int kHiddenDelayMs = 200;
  // Puts in at once whatever AppendLogLater left waiting.
  void FlushPending();

 protected:
  // A log filled while its tab was hidden opens at its newest lines.
  void showEvent(QShowEvent* event) override;

 private:
  void Insert(const QString& text);

  bool scrollPending_ = false;  // lines came while hidden: show the caret when shown
  std::string pending_;         // lines not put in yet, as the task wrote them
  QTimer pendingFlush_;
};

}  // namespace qzisp::gui
