#include "gui/views/log_edit_view.h"

#include <QScrollBar>
#include <QTextCursor>

#include "gui/views/code_edit_view.h"
#include "gui/views/editor_font.h"

namespace qzisp::gui {

CLogEditView::CLogEditView(QWidget* parent) : QPlainTextEdit(parent) {
  setFont(EditorFont());
  setLineWrapMode(QPlainTextEdit::NoWrap);
}

void CLogEditView::AppendLog(const std::string& text) {
  if (text == "CLEAR") {
    clear();
    return;
  }
  // Insert where the caret is without replacing what the operator selected.
  QTextCursor cursor = textCursor();
  cursor.setPosition(cursor.position());
  // The task's lines are not the operator's edits: Undo must never take
  // them out. Switching undo off for the insert also forgets earlier edits.
  setUndoRedoEnabled(false);
  cursor.insertText(EditorText(text));
  setUndoRedoEnabled(true);
  setTextCursor(cursor);
  ensureCursorVisible();
}

void CLogEditView::showEvent(QShowEvent* event) {
  QPlainTextEdit::showEvent(event);
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

}  // namespace qzisp::gui
