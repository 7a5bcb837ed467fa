/*
 * Each Prompt call converts its std::string argument to QString, runs the matching protected Show
 * method through RunOnUiThread, and converts the answer back, with a cancelled dialog becoming
 * std::nullopt. The lambdas capture locals by reference, so they rely on RunOnUiThread returning
 * only after the dialog has answered. The Show methods share title_, parent_ and langId_, which
 * must be set beforehand.
 */
#include "gui/app/gui_prompt.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

#include "gui/app/ui_thread.h"
#include "gui/forms/password_dlg.h"

namespace qzisp::gui {

void GuiPrompt::Message(const std::string& text) {
  const QString t = QString::fromStdString(text);
  RunOnUiThread([&] { ShowMessage(t); });
}

bool GuiPrompt::AskYesNo(const std::string& text) {
  const QString t = QString::fromStdString(text);
  bool yes = false;
  RunOnUiThread([&] { yes = ShowQuestion(t); });
  return yes;
}

std::optional<std::string> GuiPrompt::AskPassword(const std::string& title) {
  const QString t = QString::fromStdString(title);
  std::optional<QString> answer;
  RunOnUiThread([&] { answer = ShowPasswordEntry(t); });
  if (!answer) return std::nullopt;
  return answer->toStdString();
}

std::optional<std::string> GuiPrompt::ChooseSaveFile(const std::string& suggested,
                                                     const std::string& filter) {
  const QString s = QString::fromStdString(suggested);
  const QString f = QtFilter(filter);
  std::optional<QString> answer;
  RunOnUiThread([&] { answer = ShowSaveFileDialog(s, f); });
  if (!answer) return std::nullopt;
  return answer->toStdString();
}

QString GuiPrompt::QtFilter(const std::string& filter) {
  // For "A (*.a)|*.a||" the split gives "A (*.a)", "*.a", "" and "". At i=0 the loop keeps "A
  // (*.a)". At i=2 it skips the empty description, and a trailing odd piece is never read.
  const QStringList parts = QString::fromStdString(filter).split(u'|');
  QStringList out;
  // Descriptions and patterns alternate; only the descriptions, which carry
  // their patterns in parentheses, go to Qt.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
    if (!parts[i].isEmpty()) out << parts[i];
  return out.join(QStringLiteral(";;"));
}

void GuiPrompt::ShowMessage(const QString& text) {
  QMessageBox::information(parent_, title_, text);
}

bool GuiPrompt::ShowQuestion(const QString& text) {
  return QMessageBox::question(parent_, title_, text, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

std::optional<QString> GuiPrompt::ShowPasswordEntry(const QString&) {
  // The dialog titles itself in the document's language.
  Password dlg(langId_, parent_);
  if (dlg.exec() != QDialog::Accepted) return std::nullopt;
  return dlg.Text();
}

std::optional<QString> GuiPrompt::ShowSaveFileDialog(const QString& suggested,
                                                     const QString& filter) {
  const QString path = QFileDialog::getSaveFileName(parent_, title_, suggested, filter);
  // getSaveFileName returns an empty string when the user cancels, which maps to nullopt like a
  // refused password.
  if (path.isEmpty()) return std::nullopt;
  return path;
}

}  // namespace qzisp::gui
