#include "gui/views/log_edit_view.h"

#include <QScrollBar>
#include <QTextCursor>

#include "gui/views/code_edit_view.h"
#include "gui/views/editor_font.h"

namespace qzisp::gui {

CLogEditView::CLogEditView(QWidget* parent) : QPlainTextEdit(parent) {
  setFont(EditorFont());
  setLineWrapMode(QPlainTextEdit::NoWrap);
  pendingFlush_.setSingleShot(true);
  pendingFlush_.setInterval(kHiddenDelayMs);
  connect(&pendingFlush_, &QTimer::timeout, this, &CLogEditView::FlushPending);
}

void CLogEditView::AppendLog(const std::string& text) {
  FlushPending();
  if (text == "CLEAR") {
    clear();
    return;
  }
  Insert(EditorText(text));
}

void CLogEditView::AppendLogLater(const std::string& text) {
  if (text == "CLEAR") {
    pending_.clear();
    pendingFlush_.stop();
    clear();
    return;
  }
  if (isVisible()) {
    AppendLog(text);
    return;
  }
  pending_ += text;
  if (!pendingFlush_.isActive()) pendingFlush_.start();
}

void CLogEditView::FlushPending() {
  pendingFlush_.stop();
  if (pending_.empty()) return;
  std::string text;
  text.swap(pending_);
  Insert(EditorText(text));  // never "CLEAR": a clear empties pending_
}

void CLogEditView::Insert(const QString& text) {
  // Insert where the caret is without replacing what the operator selected.
  QTextCursor cursor = textCursor();
  const bool selected = cursor.hasSelection();
  cursor.setPosition(cursor.position());
  // The task's lines are not the operator's edits: Undo must never take
  // them out. Switching undo off for the insert also forgets earlier edits.
  setUndoRedoEnabled(false);
  cursor.insertText(text);
  setUndoRedoEnabled(true);
  if (!isVisible() && !selected) {
    // The view's own caret stood where the text went in and has moved on
    // past it with the insert. Setting it again would lay the line out to
    // scroll to it, for a view nobody sees; the scroll waits for the view
    // to be shown.
    scrollPending_ = true;
    return;
  }
  setTextCursor(cursor);
  ensureCursorVisible();
}

void CLogEditView::showEvent(QShowEvent* event) {
  QPlainTextEdit::showEvent(event);
  FlushPending();
  if (scrollPending_) ensureCursorVisible();
  scrollPending_ = false;
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

}  // namespace qzisp::gui
