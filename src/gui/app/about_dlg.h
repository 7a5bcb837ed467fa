#pragma once
// CAboutDlg: the application icon, the program title and OK.
#include <QDialog>

class QLabel;

namespace qzisp::gui {

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  CAboutDlg(std::uint16_t langId, const QString& programTitle, QWidget* parent = nullptr);

 private:
  QLabel* title_;
};

}  // namespace qzisp::gui
