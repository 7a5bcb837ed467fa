#pragma once
// How core operations talk to the person at the machine. The core never
// prints; the GUI answers through dialogs, the CLI through the console and
// tests through recorders.
//
// Calls come from the thread that runs the operation; an implementation that
// must show widgets marshals to its UI thread itself.
#include <optional>
#include <string>
#include <vector>

namespace qzisp {

class Prompt {
 public:
  virtual ~Prompt() = default;

  // A modal message box: the operation that found the problem shows it and
  // its callers only stop.
  virtual void Message(const std::string& text) = 0;

  // A yes/no question; true for yes.
  virtual bool AskYesNo(const std::string& text) {
    (void)text;
    return false;
  }

  // A password entry (eight hexadecimal digits); nullopt when cancelled.
  virtual std::optional<std::string> AskPassword(const std::string& title) {
    (void)title;
    return std::nullopt;
  }

  // A save-file choice; nullopt when cancelled.
  virtual std::optional<std::string> ChooseSaveFile(const std::string& suggested,
                                                    const std::string& filter) {
    (void)suggested;
    (void)filter;
    return std::nullopt;
  }
};

// Keeps every message; answers questions with fixed replies. Used by tests
// and by callers that collect messages to show them later.
class RecordingPrompt : public Prompt {
 public:
  void Message(const std::string& text) override { messages.push_back(text); }
  bool AskYesNo(const std::string& text) override {
    questions.push_back(text);
    return yesNoAnswer;
  }
  std::optional<std::string> AskPassword(const std::string& title) override {
    questions.push_back(title);
    return passwordAnswer;
  }
  std::optional<std::string> ChooseSaveFile(const std::string& suggested,
                                            const std::string&) override {
    questions.push_back(suggested);
    return saveFileAnswer;
  }

  std::vector<std::string> messages;
  std::vector<std::string> questions;
  bool yesNoAnswer = false;
  std::optional<std::string> passwordAnswer;
  std::optional<std::string> saveFileAnswer;
};

// Says nothing and answers no: for operations run where nobody can answer.
class SilentPrompt : public Prompt {
 public:
  void Message(const std::string&) override {}
};

}  // namespace qzisp
