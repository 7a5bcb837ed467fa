#pragma once
// Shared pieces of the qzisp-cli subcommands.
#include <cstddef>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/common/prompt.h"

namespace qzisp {
class CQZISPDoc;
class Profile;
}  // namespace qzisp

namespace qzisp::cli {

// Exit statuses of every command.
inline constexpr int kExitOk = 0;      // everything asked for succeeded
inline constexpr int kExitFailed = 1;  // a file, a chip or a port failed (the reason is on stderr)
inline constexpr int kExitUsage = 2;   // the command line was wrong
// Ended from outside: Ctrl-C, SIGTERM, SIGHUP, a closed output. The chips in
// hand were finished or stopped and recorded.
inline constexpr int kExitInterrupted = 130;

// How the CLI answers the core's questions: messages go to stderr (or the
// stream given), the password and the file to save come from the command
// line, and nobody is asked anything interactively (a question on a
// terminal would stall a production script).
struct PromptAnswers {
  std::optional<std::string> password;  // --password
  std::optional<std::string> saveFile;  // the output file of a save
  bool allowEmptyCode = false;          // --allow-empty
  // Without a password: ask for one, without echo, when stdin is a terminal.
  bool askOnTerminal = false;
};

class ConsolePrompt : public Prompt {
 public:
  explicit ConsolePrompt(std::ostream& err = std::cerr, PromptAnswers answers = {})
      : err_(err), answers(std::move(answers)) {}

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
  std::size_t messages_ = 0;

 public:
  PromptAnswers answers;
};

// A small argument reader: positional words and --name [value] options.
class Args {
 public:
  Args(int argc, char** argv, int first);
  // Value of --name VALUE (or --name=VALUE); consumed.
  std::optional<std::string> Option(const std::string& name);
  // Every value of an option that may be given several times; consumed.
  std::vector<std::string> Options(const std::string& name);
  // true when --name is present; consumed.
  bool Flag(const std::string& name);
  // --name gives true, --no-name false, neither nothing; both together are
  // a usage error (FirstProblem).
  std::optional<bool> Switch(const std::string& name);
  // Remaining positional words after options were taken.
  std::vector<std::string> Positional() const;
  // Words starting with "--" that no one took.
  std::vector<std::string> Unknown() const;
  // "--name needs a value" for the first option given last without its value.
  const std::optional<std::string>& MissingValue() const { return missing_; }
  // The first fault of the command line once every option was taken: a
  // missing value, an option given twice, a switch given both ways, an
  // unknown option; each names the option.
  std::optional<std::string> FirstProblem() const;

 private:
  std::optional<std::string> Take(const std::string& name, bool once);
  void NoteRepeat(const std::string& flag, size_t from);
  std::optional<std::string> repeated_, conflict_;
  std::vector<std::string> words_;
  std::vector<bool> used_;
  std::optional<std::string> missing_;
};

// Sets a fresh document up from the profile (language, production settings,
// model and its configuration) with the run's overrides. false (message
// shown) when the model is unknown or --lang is wrong.
bool SetUpDocument(CQZISPDoc& doc, ConsolePrompt& prompt, Profile& profile,
                   const std::optional<std::string>& model, const std::optional<std::string>& lang,
                   bool storeDefaults);

// Reports unknown options or a wrong number of positional words with the
// usage text; true when it did (the command then exits 2).
bool RejectLeftovers(const Args& args, size_t positional, const char* usage);

// Prints "qzisp-cli: <text>" to stderr, control characters escaped.
void Error(const std::string& text);

// Writes the code view's text with "\n" line ends, control characters
// escaped.
void PrintViewText(const std::string& text);

// A decimal number filling the whole text (an optional sign first); false for
// anything else, a number out of long's range included.
bool ParseWholeLong(const std::string& text, long& out);

}  // namespace qzisp::cli
