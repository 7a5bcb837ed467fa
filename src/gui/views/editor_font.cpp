/*
 * Returns the system's fixed font with a monospace hint and fixed pitch forced, at 11 points.
 */
#include "gui/views/editor_font.h"

#include <QFontDatabase>

namespace qzisp::gui {

QFont EditorFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  font.setPointSize(11);
  return font;
}

}  // namespace qzisp::gui
