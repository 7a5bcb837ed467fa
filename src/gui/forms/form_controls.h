#pragma once
// Small helpers the forms share: string-table captions, finding a control
// by its dialog id (each control's object name is its id) and radio groups
// that can also show "nothing selected".
#include <QAbstractButton>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <initializer_list>
#include <utility>

#include "core/common/string_table.h"

namespace qzisp::gui {

inline QString Str(unsigned id) {
  return QString::fromStdString(LoadString(id));
}

inline QString IdName(int id) {
  return QString::number(id);
}

template <class T>
T* Control(const QWidget* form, int id) {
  return form->findChild<T*>(IdName(id));
}

// Sets each radio of a group; all of them may end up unchecked, which an
// exclusive group would refuse.
inline void SetRadioStates(std::initializer_list<std::pair<QAbstractButton*, bool>> states) {
  for (const auto& s : states) s.first->setAutoExclusive(false);
  for (const auto& s : states) s.first->setChecked(s.second);
  for (const auto& s : states) s.first->setAutoExclusive(true);
}

// A form's scrolling frame: the controls live on Panel(), and a pane
// smaller than the form scrolls instead of squeezing or widening it.
class FormPanel : public QScrollArea {
 public:
  explicit FormPanel(QWidget* parent = nullptr) : QScrollArea(parent), panel_(new QWidget) {
    setWidget(panel_);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
  }
  QWidget* Panel() const { return panel_; }

 private:
  QWidget* panel_;
};

}  // namespace qzisp::gui
