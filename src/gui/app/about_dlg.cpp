/*
 * Builds the about box: the application's icon beside the program title in one row, with an OK
 * button below that accepts the dialog.
 */
#include "gui/app/about_dlg.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

#include "core/common/string_table.h"

namespace qzisp::gui {

CAboutDlg::CAboutDlg(std::uint16_t langId, const QString& programTitle, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QString::fromUtf8(ByLang(langId, "关于 QZ-ISP", "About QZ-ISP")));
  auto* icon = new QLabel(this);
  // Falls back to the style's standard computer icon when the application has set no window icon,
  // so the row never shows an empty label.
  const QIcon appIcon = QApplication::windowIcon().isNull()
                            ? style()->standardIcon(QStyle::SP_ComputerIcon)
                            : QApplication::windowIcon();
  icon->setPixmap(appIcon.pixmap(32, 32));
  title_ = new QLabel(programTitle, this);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

  auto* row = new QHBoxLayout;
  row->addWidget(icon);
  // Stretch factor 1 gives the title all of the row's spare width, so the icon stays at the left
  // edge.
  row->addWidget(title_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(buttons);
}

}  // namespace qzisp::gui
