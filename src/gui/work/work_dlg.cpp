#include "work/work_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>

#include <algorithm>

#include "common/string_table.h"
#include "views/color_static.h"

namespace qzisp::gui {
namespace {

QString Str(unsigned id) { return QString::fromStdString(LoadString(id)); }

// Column widths after the select box, for a box height h: success, failure,
// clear, port, progress, status, download.
constexpr int kColumns = 7;
void ColumnWidths(int h, int (&w)[kColumns]) {
  w[0] = 2 * h + 15;
  w[1] = 2 * h;
  w[2] = 2 * h + 2;
  w[3] = 3 * h;
  w[4] = 5 * h;
  w[5] = 6 * h + 20;
  w[6] = 4 * h + 15;
}

}  // namespace

CWorkDlg::CWorkDlg(unsigned taskIndex, QWidget* parent) : QWidget(parent), taskIndex_(taskIndex) {
  selectBox_ = new QCheckBox(QString::asprintf("%02u", taskIndex), this);
  // Without a port a task cannot run; the port scan enables the box.
  selectBox_->setEnabled(false);
  successText_ = new QLabel(QStringLiteral("0"), this);
  failureText_ = new QLabel(QStringLiteral("0"), this);
  clearButton_ = new QPushButton(Str(30), this);
  portList_ = new QComboBox(this);
  progress_ = new QProgressBar(this);
  progress_->setTextVisible(false);
  progress_->setRange(0, 100);
  progress_->setValue(0);
  status_ = new CColorStatic(this);
  status_->SetBackColor(kStatusCreated);
  status_->SetBrush(kStatusCreated);
  download_ = new QPushButton(Str(31), this);
  download_->setEnabled(false);

  for (QLabel* l : {successText_, failureText_}) l->setAlignment(Qt::AlignCenter);

  connect(selectBox_, &QCheckBox::clicked, this, &CWorkDlg::taskStateChanged);
  connect(clearButton_, &QPushButton::clicked, this, [this] { SetCounters(0, 0); });
  connect(download_, &QPushButton::clicked, this, &CWorkDlg::OnDownload);

  LayoutRow(selectBox_->sizeHint().height());
}

void CWorkDlg::SetCounters(unsigned success, unsigned failure) {
  successCount_ = success;
  failureCount_ = failure;
  successText_->setText(QString::number(success));
  failureText_->setText(QString::number(failure));
}

void CWorkDlg::SetStatusColour(const QColor& colour) {
  status_->SetBackColor(colour);
  status_->SetBrush(colour);
}

bool CWorkDlg::IsSelectedAndIdle() const {
  return selectBox_->isEnabled() && selectBox_->isChecked() && download_->text() == Str(31);
}

void CWorkDlg::OnDownload() { emit downloadRequested(); }

int CWorkDlg::BoxWidthFor(int h) const {
  return std::max({3 * h / 2, selectBox_->sizeHint().width(), boxWidth_});
}

void CWorkDlg::SetBoxWidth(int width) {
  boxWidth_ = width;
  LayoutRow(height() > 0 ? height() : selectBox_->sizeHint().height());
}

void CWorkDlg::LayoutRow(int h) {
  int w[kColumns];
  ColumnWidths(h, w);
  int x = 2 * h / 3;
  const int box = BoxWidthFor(h);
  selectBox_->setGeometry(x, 0, box, h);
  x += box;
  QWidget* controls[kColumns] = {successText_, failureText_, clearButton_, portList_,
                                 progress_,    status_,      download_};
  for (int i = 0; i < kColumns; ++i) {
    controls[i]->setGeometry(x, 0, w[i], h);
    x += w[i];
  }
  // A pixel above and below keeps the coloured fields of adjacent rows apart.
  status_->setGeometry(status_->geometry().adjusted(0, 1, 0, -1));
}

void CWorkDlg::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutRow(event->size().height());
}

}  // namespace qzisp::gui
