#pragma once
// Shared pieces of the qzisp-cli subcommands.
#include <optional>
#include <string>
#include <vector>

#include "core/common/prompt.h"

namespace qzisp {
class CQZISPDoc;
class Profile;
}

namespace qzisp::cli {

// Message boxes go to stderr; questions are answered from the command line
// (a prompt on a terminal would stall a production script).
class ConsolePrompt : public Prompt {
 public:
  void Message(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
  std::optional<std::string> AskPassword(const std::string& title) override;

  bool yes = false;                      // --yes
  std::optional<std::string> password;   // --password
};

// A small argument reader: positional words and --name [value] options.
class Args {
 public:
  Args(int argc, char** argv, int first);
  // Value of --name VALUE (or --name=VALUE); consumed.
  std::optional<std::string> Option(const std::string& name);
  // true when --name is present; consumed.
  bool Flag(const std::string& name);
  // Remaining positional words after options were taken.
  std::vector<std::string> Positional() const;
  // Words starting with "--" that no one took.
  std::vector<std::string> Unknown() const;

 private:
  std::vector<std::string> words_;
  std::vector<bool> used_;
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

// Prints "qzisp-cli: <text>" to stderr.
void Error(const std::string& text);

// Writes the code view's text with "\n" line ends.
void PrintViewText(const std::string& text);

}  // namespace qzisp::cli
