#include "work/work_form_view.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

#include "common/prompt.h"
#include "common/string_table.h"
#include "image/qzisp_doc.h"
#include "work/work_dlg.h"

namespace qzisp::gui {
namespace {

QString Str(unsigned id) { return QString::fromStdString(LoadString(id)); }

}  // namespace

CWorkFormView::CWorkFormView(CQZISPDoc& doc, Prompt& prompt, unsigned taskCount,
                             bool administrator, QWidget* parent)
    : QScrollArea(parent), doc_(doc), prompt_(prompt) {
  panel_ = new QWidget;
  allBox_ = new QCheckBox(QStringLiteral("All"), panel_);
  // Success, fail, clear, port, progress, state: as the rows' columns.
  for (unsigned id : {32u, 33u, 30u, 34u, 35u, 36u}) {
    auto* label = new QLabel(Str(id), panel_);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    headers_.push_back(label);
  }
  downloadAll_ = new QPushButton(Str(37), panel_);
  readCode_ = new QPushButton(QStringLiteral("读CODE"), panel_);
  readOption_ = new QPushButton(QStringLiteral("读OPTION"), panel_);
  saveReadCode_ = new QPushButton(QStringLiteral("保存读取的CODE"), panel_);
  for (QPushButton* b : {readCode_, readOption_, saveReadCode_}) b->setVisible(administrator);

  const unsigned n = std::min(taskCount, kMaxTasks);
  for (unsigned i = 0; i < n; ++i) {
    auto* task = new CWorkDlg(i, panel_);
    connect(task, &CWorkDlg::taskStateChanged, this, &CWorkFormView::SyncAllBox);
    tasks_.push_back(task);
  }

  connect(allBox_, &QCheckBox::clicked, this, &CWorkFormView::OnAllClicked);
  connect(downloadAll_, &QPushButton::clicked, this, &CWorkFormView::DownloadAll);

  Layout();
  setWidget(panel_);
  setWidgetResizable(false);
  setFrameShape(QFrame::NoFrame);
  SyncAllBox();
}

void CWorkFormView::OnAllClicked(bool checked) {
  for (CWorkDlg* t : tasks_)
    if (t->SelectBox()->isEnabled()) t->SelectBox()->setChecked(checked);
}

void CWorkFormView::SyncAllBox() {
  const bool all = std::all_of(tasks_.begin(), tasks_.end(), [](CWorkDlg* t) {
    return !t->SelectBox()->isEnabled() || t->SelectBox()->isChecked();
  });
  allBox_->setChecked(all);
}

void CWorkFormView::DownloadAll() {
  if (doc_.FilePath.empty()) {
    prompt_.Message("未加载文件.");
    return;
  }
  for (CWorkDlg* t : tasks_)
    if (t->IsSelectedAndIdle()) t->OnDownload();
}

void CWorkFormView::Layout() {
  // Everything is measured in u, the height of the "All" box, so the panel
  // keeps its proportions with any font.
  const int u = allBox_->sizeHint().height();
  // The box column is 3u/2 unless a caption ("All", "00") needs more; header
  // and rows share it so the columns stay aligned.
  int box = std::max(3 * u / 2, allBox_->sizeHint().width());
  for (CWorkDlg* t : tasks_) box = std::max(box, t->BoxWidthFor(u));
  allBox_->setGeometry(2 * u / 3, u / 2, box, u);

  const int widths[] = {2 * u + 15, 2 * u, 2 * u + 2, 3 * u, 5 * u, 6 * u + 20};
  int x = 2 * u / 3 + box;
  // The captions sit on the line of the "All" box.
  const int captionTop = std::max(0, (u - headers_.front()->fontMetrics().height()) / 2);
  for (size_t i = 0; i < headers_.size(); ++i) {
    headers_[i]->setGeometry(x, u / 2, widths[i], 2 * u);
    headers_[i]->setContentsMargins(0, captionTop, 0, 0);
    x += widths[i];
  }
  downloadAll_->setGeometry(x, u / 2, 4 * u + 15, 2 * u);
  const int right = x + 4 * u + 15;

  const int n = static_cast<int>(tasks_.size());
  for (int i = 0; i < n; ++i) {
    CWorkDlg* t = tasks_[static_cast<size_t>(i)];
    t->SetBoxWidth(box);
    t->setGeometry(0, 5 * u / 2 + i * u, right, u);
  }

  const int buttonsTop = (n + 4) * u;
  readCode_->setGeometry(2 * u / 3, buttonsTop, 4 * u, 2 * u);
  readOption_->setGeometry(2 * u / 3 + 8 * u, buttonsTop, 4 * u, 2 * u);
  saveReadCode_->setGeometry(2 * u / 3 + 16 * u, buttonsTop, 6 * u, 2 * u);

  panel_->resize(right + u / 2, buttonsTop + 2 * u + u / 2);
}

}  // namespace qzisp::gui
