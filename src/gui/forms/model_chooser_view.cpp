/*
 * Fills a combo box with the models found in the program folder and adds a file-open button.
 * Picking a model commits it in a fixed order: document model name, profile, model settings, then
 * either the open file read again or a blank image, then the onModelLoaded callback. The button
 * hands the chosen path to the document.
 */
#include "forms/model_chooser_view.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "common/paths.h"
#include "common/profile.h"
#include "common/string_table.h"
#include "device/device_record.h"
#include "image/qzisp_doc.h"

namespace qzisp::gui {

ModelChooserView::ModelChooserView(CQZISPDoc& doc, Profile& profile, QWidget* parent)
    : QWidget(parent), doc_(doc), profile_(profile) {
  models_ = new QComboBox(this);
  for (const std::string& m : ListModels(doc_.ProgramDir)) models_->addItem(QString::fromStdString(m));
  // setCurrentText on a fixed list selects the document's model only if it is listed; otherwise
  // the combo keeps its first item.
  models_->setCurrentText(QString::fromStdString(doc_.ModelName));
  open_ = new QPushButton(QString::fromStdString(LoadString(24)), this);

  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(QString::fromStdString(LoadString(87)), this), 0, 0);
  grid->addWidget(models_, 0, 1);
  grid->addWidget(open_, 1, 1);
  grid->setColumnStretch(2, 1);
  grid->setRowStretch(2, 1);

  connect(models_, &QComboBox::textActivated, this, &ModelChooserView::SelectModel);
  connect(open_, &QPushButton::clicked, this, &ModelChooserView::OnOpen);
}

void ModelChooserView::SelectModel(const QString& model) {
  const std::string name = model.toStdString();
  // A model with no description file is ignored: neither the document nor the profile changes.
  if (!FileExists(doc_.DescriptionPath(name))) return;
  doc_.ModelName = name;
  profile_.WriteString("Settings", "MCU", name);
  doc_.LoadModelSettings();
  // An open file is read again under the new model's settings; with no file the blank image is
  // reset and the views are told to refresh directly.
  if (!doc_.FilePath.empty()) {
    doc_.OpenImageFile(doc_.FilePath);
  } else {
    doc_.ResetImage();
    doc_.events().Refresh();
  }
  if (onModelLoaded) onModelLoaded();
}

void ModelChooserView::OnOpen() {
  const QString path = QFileDialog::getOpenFileName(
      this, QString(), QString(), QStringLiteral("hex/bin/qzf (*.hex *.bin *.qzf);;* (*)"));
  // A cancelled dialog returns an empty path, which opens nothing.
  if (!path.isEmpty()) doc_.OpenImageFile(path.toStdString());
}

}  // namespace qzisp::gui
