#pragma once
// CLogEditView: one programming task's log (tabs LOG0, LOG1, ...). Lines
// arrive from the task; the operator may type into it as well.
//
// UI thread only: the task's sink brings its lines over before calling
// AppendLog.
#include <QPlainTextEdit>

namespace qzisp::gui {

class CLogEditView : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit CLogEditView(QWidget* parent = nullptr);

  // The exact text "CLEAR" empties the view; anything else is inserted at
  // the caret (the end, unless the operator moved it), with its own line ends.
  void AppendLog(const std::string& text);

 protected:
  // A log filled while its tab was hidden opens at its newest lines.
  void showEvent(QShowEvent* event) override;
};

}  // namespace qzisp::gui
