#pragma once
// The settings tab until the full settings form exists: the model list and
// the file-open button, enough to load a file for a model and see it in the
// code view.
#include <QWidget>

#include <functional>

class QComboBox;
class QPushButton;

namespace qzisp {
class CQZISPDoc;
class Profile;
}  // namespace qzisp

namespace qzisp::gui {

class ModelChooserView : public QWidget {
  Q_OBJECT

 public:
  ModelChooserView(CQZISPDoc& doc, Profile& profile, QWidget* parent = nullptr);

  QComboBox* ModelList() const { return models_; }
  QPushButton* OpenButton() const { return open_; }

  // Selects model: the profile remembers it, the document loads its
  // description (and reloads the open file for it).
  void SelectModel(const QString& model);

  // After every model load (the main window shows model and ROM size).
  std::function<void()> onModelLoaded;

 private:
  void OnOpen();

  CQZISPDoc& doc_;
  Profile& profile_;
  QComboBox* models_;
  QPushButton* open_;
};

}  // namespace qzisp::gui
