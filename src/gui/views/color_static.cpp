#include "gui/views/color_static.h"

#include <QPainter>
#include <QPalette>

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
  text_ = color;
  RedrawNow();
}

void CColorStatic::SetBackColor(const QColor& color) {
  back_ = color;
  RedrawNow();
}

void CColorStatic::SetBrush(const QColor& color) {
  brush_ = color;
  RedrawNow();
}

void CColorStatic::RedrawNow() {
  if (isVisible()) repaint();
}

void CColorStatic::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), brush_);
  painter.setPen(text_);
  painter.setBackground(back_);
  const QRect area = contentsRect().adjusted(indent(), 0, 0, 0);
  painter.drawText(area, static_cast<int>(alignment()), text());
}

}  // namespace qzisp::gui
