#pragma once
// How the CLI answers the core's questions: messages go to stderr, the
// password and the file to save come from the command line, and nobody is
// asked anything interactively.
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>

#include "core/common/prompt.h"

namespace qzisp {

class CliPrompt : public Prompt {
 public:
  struct Answers {
    std::optional<std::string> password;  // --password
    std::optional<std::string> saveFile;  // the output file of a save
    bool allowEmptyCode = false;          // --allow-empty
  };

  CliPrompt(std::ostream& err, Answers answers) : err_(err), answers_(std::move(answers)) {}

  void Message(const std::string& text) override;
  // "Protect the project with a password?" is answered by whether
  // --password was given, "the code is empty, save anyway?" by
  // --allow-empty; anything else is answered no.
  bool AskYesNo(const std::string& text) override;
  // The --password value. Without one the entry counts as confirmed empty,
  // so a protected project is refused with the program's own message.
  std::optional<std::string> AskPassword(const std::string& title) override;
  std::optional<std::string> ChooseSaveFile(const std::string& suggested,
                                            const std::string& filter) override;

  std::size_t MessageCount() const { return messages_; }

 private:
  std::ostream& err_;
  Answers answers_;
  std::size_t messages_ = 0;
};

}  // namespace qzisp
