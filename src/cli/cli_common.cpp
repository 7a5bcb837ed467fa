#include "cli/cli_common.h"

#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <iostream>

#include "core/common/format.h"
#include "core/common/paths.h"
#include "core/common/profile.h"
#include "core/common/string_table.h"
#include "core/device/device_record.h"
#include "core/image/qzisp_doc.h"

namespace qzisp::cli {

namespace {

constexpr unsigned kStrEmptyCode = 15;
constexpr unsigned kStrAskPassword = 78;

// The question may come in either language, whatever the CLI runs in.
bool IsString(const std::string& text, unsigned id) {
  return text == LoadString(id, Language::Chinese) || text == LoadString(id, Language::English);
}

// A message as the console shows it: without its line end, and with the
// control characters of the file, model and chip texts it names spelled out.
std::string Shown(std::string t) {
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  return EscapeControls(t, true);
}

}  // namespace

void ConsolePrompt::Message(const std::string& text) {
  ++messages_;
  err_ << Shown(text) << '\n';
}

bool ConsolePrompt::AskYesNo(const std::string& text) {
  if (IsString(text, kStrAskPassword)) return answers.password.has_value();
  if (IsString(text, kStrEmptyCode)) {
    err_ << Shown(text)
         << (answers.allowEmptyCode ? " yes (--allow-empty)\n" : " no (see --allow-empty)\n");
    return answers.allowEmptyCode;
  }
  err_ << Shown(text) << " no\n";
  return false;
}

// One line from the terminal with echo off; nothing when there is none.
static std::optional<std::string> ReadHidden(const std::string& title) {
  if (::isatty(STDIN_FILENO) == 0) return std::nullopt;
  termios saved{};
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return std::nullopt;
  termios quiet = saved;
  quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
  std::cerr << title << ": " << std::flush;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  std::string line;
  std::getline(std::cin, line);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  std::cerr << '\n';
  return line;
}

std::optional<std::string> ConsolePrompt::AskPassword(const std::string& title) {
  if (answers.password) return answers.password;
  if (answers.askOnTerminal) {
    if (auto typed = ReadHidden(title)) return typed;
  }
  err_ << title << ": --password HHHHHHHH\n";
  return std::string();
}

std::optional<std::string> ConsolePrompt::ChooseSaveFile(const std::string&, const std::string&) {
  return answers.saveFile;
}

Args::Args(int argc, char** argv, int first) {
  for (int i = first; i < argc; ++i) words_.emplace_back(argv[i]);
  used_.assign(words_.size(), false);
}

std::optional<std::string> Args::Option(const std::string& name) {
  return Take(name, true);
}

std::vector<std::string> Args::Options(const std::string& name) {
  std::vector<std::string> out;
  while (auto v = Take(name, false)) out.push_back(*v);
  return out;
}

std::optional<std::string> Args::Take(const std::string& name, bool once) {
  const std::string flag = "--" + name;
  for (size_t i = 0; i < words_.size(); ++i) {
    if (used_[i]) continue;
    if (words_[i] == flag && i + 1 < words_.size()) {
      used_[i] = used_[i + 1] = true;
      if (once) NoteRepeat(flag, i + 2);
      return words_[i + 1];
    }
    if (words_[i] == flag) {
      used_[i] = true;
      if (!missing_) missing_ = flag + " needs a value";
      return std::nullopt;
    }
    if (words_[i].rfind(flag + "=", 0) == 0) {
      used_[i] = true;
      if (once) NoteRepeat(flag, i + 1);
      return words_[i].substr(flag.size() + 1);
    }
  }
  return std::nullopt;
}

// An option given twice would silently take the first value and leave the
// second behind as a stray word; say which option it was instead.
void Args::NoteRepeat(const std::string& flag, size_t from) {
  for (size_t j = from; j < words_.size(); ++j) {
    if (used_[j]) continue;
    if (words_[j] == flag || words_[j].rfind(flag + "=", 0) == 0) {
      used_[j] = true;
      if (j + 1 < words_.size() && words_[j] == flag) used_[j + 1] = true;
      if (!repeated_) repeated_ = flag + " given more than once";
    }
  }
}

bool Args::Flag(const std::string& name) {
  for (size_t i = 0; i < words_.size(); ++i) {
    if (!used_[i] && words_[i] == "--" + name) {
      used_[i] = true;
      return true;
    }
  }
  return false;
}

// "-v" or "--bogus": an option nobody takes, never a file name ("-" alone
// is left to the commands).
static bool LooksLikeOption(const std::string& w) {
  return w.size() > 1 && w[0] == '-' && !std::isdigit(static_cast<unsigned char>(w[1]));
}

std::optional<bool> Args::Switch(const std::string& name) {
  const bool on = Flag(name), off = Flag("no-" + name);
  if (on && off && !conflict_) conflict_ = "--" + name + " and --no-" + name + " together";
  if (on == off) return std::nullopt;
  return on;
}

std::vector<std::string> Args::Positional() const {
  std::vector<std::string> out;
  for (size_t i = 0; i < words_.size(); ++i)
    if (!used_[i] && !LooksLikeOption(words_[i])) out.push_back(words_[i]);
  return out;
}

std::vector<std::string> Args::Unknown() const {
  std::vector<std::string> out;
  for (size_t i = 0; i < words_.size(); ++i)
    if (!used_[i] && LooksLikeOption(words_[i])) out.push_back(words_[i]);
  return out;
}

std::optional<std::string> Args::FirstProblem() const {
  if (missing_) return missing_;
  if (repeated_) return repeated_;
  if (conflict_) return conflict_;
  auto unknown = Unknown();
  if (!unknown.empty()) return "unknown option " + unknown.front();
  return std::nullopt;
}

bool RejectLeftovers(const Args& args, size_t positional, const char* usage) {
  if (auto problem = args.FirstProblem()) {
    Error(*problem + "\nusage: " + usage);
    return true;
  }
  if (args.Positional().size() != positional) {
    Error(std::string("usage: ") + usage);
    return true;
  }
  return false;
}

void Error(const std::string& text) {
  std::cerr << "qzisp-cli: " << EscapeControls(text, true) << '\n';
}

bool SetUpDocument(CQZISPDoc& doc, ConsolePrompt& prompt, Profile& profile,
                   const std::optional<std::string>& model, const std::optional<std::string>& lang,
                   bool storeDefaults) {
  CQZISPDoc::ProfileOverrides overrides;
  if (lang) {
    if (*lang == "zh")
      overrides.LangId = kLangChinese;
    else if (*lang == "en")
      overrides.LangId = kLangEnglish;
    else {
      Error("--lang takes zh or en, not \"" + *lang + "\"");
      return false;
    }
  }
  overrides.Model = model;
  doc.SetPrompt(&prompt);
  const std::string name = model ? *model : profile.GetString("Settings", "MCU", doc.ModelName);
  if (!FileExists(doc.DescriptionPath(name))) {
    Error("no model description for \"" + name + "\" in " + doc.ProgramDir +
          "MCU (see 'qzisp-cli models')");
    return false;
  }
  return doc.SetUpFromProfile(profile, overrides, storeDefaults);
}

void PrintViewText(const std::string& text) {
  // The view names the file and its folder, which may hold anything.
  const std::string out = EscapeControls(text, true);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

bool ParseWholeLong(const std::string& text, long& out) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;  // "+5" as the C library reads it
  if (first == last || *first == '+') return false;
  long v = 0;
  const auto [end, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || end != last) return false;
  out = v;
  return true;
}

}  // namespace qzisp::cli
