#pragma once
// CColorStatic: a text field with its own text colour, background colour and
// background brush. Each programming task's row shows its status in one and
// colours it by the state of the cycle.
#include <QColor>
#include <QFont>
#include <QLabel>

namespace qzisp::gui {

class CColorStatic : public QLabel {
  Q_OBJECT

 public:
  explicit CColorStatic(QWidget* parent = nullptr);

  // A change is drawn with the window's next paint, together with whatever
  // else changed meanwhile (forty rows turning colour in one report tick are
  // one paint, not forty); the same colour again draws nothing.
  void SetTextColor(const QColor& color);
  void SetBackColor(const QColor& color);
  // The colour the whole field is filled with before the text is drawn.
  void SetBrush(const QColor& color);

  QColor TextColor() const { return text_; }
  QColor Brush() const { return brush_; }

  // A text wider than the field is drawn in a smaller font, down to
  // kSmallestScale of the field's own; what still does not fit is cut
  // with an ellipsis (the row's tooltip holds it whole).
  static constexpr double kSmallestScale = 0.8;
  // The font text is drawn in within width pixels, and whether it shows
  // whole in it.
  QFont FontFor(const QString& text, int width, bool* whole = nullptr) const;
  // The width the text area has inside the field.
  int TextWidth() const;
  // The field's font at scale times its size.
  QFont Scaled(double scale) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor text_;
  QColor back_;
  QColor brush_;
  struct Fitted {  // the text as last drawn: in what font, cut to what
    QString text;
    int width = -1;
    QFont base;
    QFont font;
    QString shown;
  };
  Fitted fitted_;
};

}  // namespace qzisp::gui
