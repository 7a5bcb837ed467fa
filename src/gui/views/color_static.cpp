#include "gui/views/color_static.h"

#include <QFontMetrics>
#include <QPainter>

#include <QPalette>
#include <algorithm>

namespace qzisp::gui {

CColorStatic::CColorStatic(QWidget* parent) : QLabel(parent) {
  const QColor face = palette().color(QPalette::Button);
  brush_ = face;
  back_ = face;
  text_ = Qt::black;
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setIndent(2);
}

void CColorStatic::SetTextColor(const QColor& color) {
  if (text_ == color) return;
  text_ = color;
  update();
}

void CColorStatic::SetBackColor(const QColor& color) {
  if (back_ == color) return;
  back_ = color;
  update();
}

void CColorStatic::SetBrush(const QColor& color) {
  if (brush_ == color) return;
  brush_ = color;
  update();
}

int CColorStatic::TextWidth() const {
  return contentsRect().adjusted(indent(), 0, 0, 0).width();
}

QFont CColorStatic::Scaled(double scale) const {
  QFont f = font();
  if (f.pointSizeF() > 0)
    f.setPointSizeF(f.pointSizeF() * scale);
  else
    f.setPixelSize(std::max(1, static_cast<int>(f.pixelSize() * scale)));
  return f;
}

QFont CColorStatic::FontFor(const QString& text, int width, bool* whole) const {
  QFont f = font();
  int advance = QFontMetrics(f).horizontalAdvance(text);
  if (advance > width && advance > 0 && width > 0) {
    // Glyph widths do not shrink in proportion to the size (hinting), so
    // the size steps down from the proportional guess until the text fits.
    for (double scale = std::max(kSmallestScale, static_cast<double>(width) / advance);;
         scale -= 0.02) {
      scale = std::max(scale, kSmallestScale);
      f = Scaled(scale);
      advance = QFontMetrics(f).horizontalAdvance(text);
      if (advance <= width || scale <= kSmallestScale) break;
    }
  }
  if (whole) *whole = advance <= width;
  return f;
}

void CColorStatic::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), brush_);
  painter.setPen(text_);
  painter.setBackground(back_);
  const QRect area = contentsRect().adjusted(indent(), 0, 0, 0);
  // Fitting the text (a font size at a time) is most of a paint; a colour
  // change draws the same text in the same space again.
  if (text() != fitted_.text || area.width() != fitted_.width || font() != fitted_.base) {
    fitted_.text = text();
    fitted_.width = area.width();
    fitted_.base = font();
    fitted_.font = FontFor(text(), area.width());
    fitted_.shown =
        QFontMetrics(fitted_.font, this).elidedText(text(), Qt::ElideRight, area.width());
  }
  painter.setFont(fitted_.font);
  painter.drawText(area, static_cast<int>(alignment()), fitted_.shown);
}

}  // namespace qzisp::gui
