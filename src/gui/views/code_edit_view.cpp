#include "gui/views/code_edit_view.h"

#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <utility>

#include "core/image/code_view_text.h"
#include "core/image/qzisp_doc.h"
#include "gui/views/editor_font.h"

namespace qzisp::gui {

QString EditorText(const std::string& crlfText) {
  std::string out;
  out.reserve(crlfText.size());
  for (size_t i = 0; i < crlfText.size(); ++i) {
    const char c = crlfText[i];
    if (c == '\r') {
      if (i + 1 < crlfText.size() && crlfText[i + 1] == '\n') continue;
      out += '\n';
    } else {
      out += c;
    }
  }
  return QString::fromStdString(out);
}

CCodeEditView::CCodeEditView(CQZISPDoc& doc, QWidget* parent) : QPlainTextEdit(parent), doc_(doc) {
  setReadOnly(true);
  setFont(EditorFont());
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setUndoRedoEnabled(false);
  // Read-only, but the operator may still place the caret and select text.
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // Whatever else changes the text (a clear) makes the next refresh show
  // the document again.
  connect(document(), &QTextDocument::contentsChanged, this, [this] {
    if (!showing_) {
      shown_.reset();
      shownFrom_.clear();
    }
  });
}

void CCodeEditView::Rebuild() {
  // A batch refreshes the views after every chip. The dump is most of the
  // text and of the time to build it (4096 formatted lines for 64 KiB), so
  // what it is made of is compared first: the information block (small,
  // built anyway) and the bytes with their lengths.
  const unsigned romSize = std::min<unsigned>(doc_.RomSize, kCodeImageSize);
  // The dump shows the EEPROM data in whole rows of 16.
  const unsigned eepromLength = std::min<unsigned>(
      (std::min<unsigned>(doc_.EepromDataLength, kEepromDataSize) + 15) / 16 * 16, kEepromDataSize);
  std::string from = BuildCodeViewText(doc_, false);
  from += std::to_string(romSize) + ',' + std::to_string(eepromLength) + '\n';
  from.append(reinterpret_cast<const char*>(doc_.CodeImage), romSize);
  from.append(reinterpret_cast<const char*>(doc_.EepromData), eepromLength);
  if (shown_ && shownFrom_ == from) return;
  ShowText(BuildCodeViewText(doc_));
  shownFrom_ = std::move(from);
}

void CCodeEditView::ShowEmptyDump() {
  ShowText(BuildEmptyDumpText(doc_.RomSize));
  shownFrom_.clear();
}

void CCodeEditView::ShowText(const std::string& crlfText) {
  // A batch refreshes the views after every chip, and a chip changes no
  // code: the same text is not laid out again (thousands of lines, some
  // milliseconds of the UI thread each time), and the reader's caret and
  // scroll position stay where they were.
  if (shown_ == crlfText) return;
  shown_ = crlfText;
  showing_ = true;
  // One call for the whole dump: a 64 KiB image is 4096 lines.
  setPlainText(EditorText(crlfText));
  showing_ = false;
  QTextCursor cursor = textCursor();
  cursor.movePosition(QTextCursor::Start);
  setTextCursor(cursor);
  ensureCursorVisible();
}

}  // namespace qzisp::gui
