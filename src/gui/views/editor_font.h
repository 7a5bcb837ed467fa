#pragma once
#include <QFont>

namespace qzisp::gui {

// The code and log views' font: a fixed-pitch face at 11 points, so the dump
// columns line up.
QFont EditorFont();

}  // namespace qzisp::gui
