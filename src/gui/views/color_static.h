#pragma once
// CColorStatic: a text field with its own text colour, background colour and
// background brush. Each programming task's row shows its status in one and
// colours it by the state of the cycle.
#include <QColor>
#include <QLabel>

namespace qzisp::gui {

class CColorStatic : public QLabel {
  Q_OBJECT

 public:
  explicit CColorStatic(QWidget* parent = nullptr);

  void SetTextColor(const QColor& color);
  void SetBackColor(const QColor& color);
  // The colour the whole field is filled with before the text is drawn.
  void SetBrush(const QColor& color);

  QColor TextColor() const { return text_; }
  QColor Brush() const { return brush_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Redraws at once: a worker changes the colour and goes straight on.
  void RedrawNow();

  QColor text_;
  QColor back_;
  QColor brush_;
};

}  // namespace qzisp::gui
