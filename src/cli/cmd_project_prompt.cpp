/*
 * Answers the core's prompts for the project command without asking anyone: messages are counted
 * and written escaped to the error stream. Yes/no questions are matched against two string-table
 * texts in either language. The password and the save file come from the stored Answers.
 */
#include "cli/cmd_project_prompt.h"

#include "core/common/format.h"
#include "core/common/string_table.h"

namespace qzisp {
namespace {

// String-table ids of the two questions answered from options; AskYesNo answers any other question
// with no.
constexpr unsigned kStrEmptyCode = 15;
constexpr unsigned kStrAskPassword = 78;

// The question may come in either language, whatever the CLI runs in.
bool IsString(const std::string& text, unsigned id) {
  return text == LoadString(id, Language::Chinese) || text == LoadString(id, Language::English);
}

}  // namespace

void CliPrompt::Message(const std::string& text) {
  ++messages_;
  err_ << EscapeControls(text, true) << '\n';
}

bool CliPrompt::AskYesNo(const std::string& text) {
  if (IsString(text, kStrAskPassword)) return answers_.password.has_value();
  if (IsString(text, kStrEmptyCode)) {
    err_ << text << (answers_.allowEmptyCode ? " yes (--allow-empty)\n" : " no (see --allow-empty)\n");
    return answers_.allowEmptyCode;
  }
  err_ << text << " no\n";
  return false;
}

std::optional<std::string> CliPrompt::AskPassword(const std::string& title) {
  if (answers_.password) return answers_.password;
  err_ << title << ": --password HHHHHHHH\n";
  return std::string();
}

std::optional<std::string> CliPrompt::ChooseSaveFile(const std::string&, const std::string&) {
  return answers_.saveFile;
}

}  // namespace qzisp
