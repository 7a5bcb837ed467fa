#pragma once
// CCodeEditView: the read-only "Programe Code" tab. It shows the loaded
// file's information, the code size with its CRC16 and a hexadecimal dump of
// the code image and the EEPROM data, built from the document on every
// refresh and shown again when it differs from the text on show.
#include <QPlainTextEdit>

#include <optional>
#include <string>

#include "gui/views/document_view.h"

namespace qzisp {
class CQZISPDoc;
}

namespace qzisp::gui {

class CCodeEditView : public QPlainTextEdit, public DocumentView {
  Q_OBJECT

 public:
  explicit CCodeEditView(CQZISPDoc& doc, QWidget* parent = nullptr);

  // The full text from the document (initial update, refresh, re-initialise).
  void Rebuild();
  // Zero rows for the model's ROM size, labels always Chinese.
  void ShowEmptyDump();

  void OnRefresh() override { Rebuild(); }
  void OnReinitialise() override { Rebuild(); }
  void OnOptionLoad() override { ShowEmptyDump(); }

 private:
  void ShowText(const std::string& crlfText);

  CQZISPDoc& doc_;
  std::optional<std::string> shown_;  // the text on show, as built
  // What the text on show was built from: the information block, the
  // lengths and the bytes of the dump. Empty when it was not built by Rebuild.
  std::string shownFrom_;
  bool showing_ = false;
};

// "\r\n" (and a lone "\r") to the editor's "\n".
QString EditorText(const std::string& crlfText);

}  // namespace qzisp::gui
