#pragma once
// Prompt answered with Qt dialogs. Any thread may call it: the dialog is
// shown on the UI thread and the caller waits for the answer.
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

#include "core/common/prompt.h"

class QWidget;

namespace qzisp::gui {

class GuiPrompt : public Prompt {
 public:
  explicit GuiPrompt(QString title = QString()) : title_(std::move(title)) {}

  void SetTitle(const QString& title) { title_ = title; }
  void SetParent(QWidget* parent) { parent_ = parent; }
  // Language of the password dialog's title and buttons.
  void SetLangId(std::uint16_t langId) { langId_ = langId; }

  void Message(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
  std::optional<std::string> AskPassword(const std::string& title) override;
  std::optional<std::string> ChooseSaveFile(const std::string& suggested,
                                            const std::string& filter) override;

  // Turns the program's "Text (*.a)|*.a|Other (*.b)|*.b||" filters into
  // Qt's "Text (*.a);;Other (*.b)".
  static QString QtFilter(const std::string& filter);

 protected:
  // The dialogs themselves; always called on the UI thread. Tests override
  // them to answer without a window.
  virtual void ShowMessage(const QString& text);
  virtual bool ShowQuestion(const QString& text);
  virtual std::optional<QString> ShowPasswordEntry(const QString& title);
  virtual std::optional<QString> ShowSaveFileDialog(const QString& suggested,
                                                    const QString& filter);

  QString title_;
  QWidget* parent_ = nullptr;
  std::uint16_t langId_ = 2052;
};

}  // namespace qzisp::gui
