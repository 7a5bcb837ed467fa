#include "gui/views/log_edit_view.h"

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
  cursor.insertText(EditorText(text));
  setTextCursor(cursor);
  ensureCursorVisible();
}

}  // namespace qzisp::gui
