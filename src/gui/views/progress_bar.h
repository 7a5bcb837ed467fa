#pragma once
// CProgressBar: a progress bar that keeps the pictures of the fills it has
// drawn. A busy station moves forty bars up to 10 times a second, and the
// style's drawing of a bar (gradients, rounded corners: some 35 µs) is a
// large part of what the user-interface thread does then; a kept picture
// is copied in under a microsecond.
//
// The fill is drawn to the nearest pixel below the value (the bar's width
// in steps), so one picture serves every value that shows the same fill;
// an empty and a full bar are exactly the style's own. A busy indicator
// (minimum == maximum), a bar with text or a vertical one is drawn by the
// style every time. UI thread only.
#include <QProgressBar>
#include <QString>

class QStyleOptionProgressBar;

namespace qzisp::gui {

class CProgressBar : public QProgressBar {
  Q_OBJECT

 public:
  using QProgressBar::QProgressBar;

  // Sets the value and marks the bar for the window's next paint, instead
  // of QProgressBar's own repaint at once (a paint and a flush of the window
  // per bar and per step: forty of each at every report tick).
  void SetValueLater(int value);

  // How many of the bar's width in pixels `value` fills: what one kept
  // picture stands for.
  int FillFor(int value) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool Kept() const;
  // The option the style draws from, with the fill in pixels.
  void PixelOption(QStyleOptionProgressBar& option) const;
  QString PictureKey(const QStyleOptionProgressBar& option) const;
};

}  // namespace qzisp::gui
