/*
 * Implements the project subcommand: Parse turns the arguments into Options and checks them, then
 * RunProjectCommand sets up a CQZISPDoc from the profile's model configuration, opens the source
 * file through it, and either prints its fields with Show or saves it as a project. The document's
 * questions and messages go to a console prompt that answers from the command-line options. The
 * prompt's message count decides whether a generic failure line is still needed. Project is the
 * entry point: it skips the words before the action and binds the context to stdout and stderr.
 */
#include "cli/cmd_project.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "core/common/crc16.h"
#include "core/common/format.h"
#include "core/common/profile.h"
#include "core/common/string_table.h"
#include "core/common/text_encoding.h"
#include "core/common/time_format.h"
#include "core/image/qzisp_doc.h"

namespace qzisp::cli {
namespace {

// Filled by Parse; action and file come from the first two positional words, and the optional
// fields stay empty when their option is absent.
struct Options {
  std::string action;
  std::string file;
  std::optional<std::string> from, model, password;
  bool allowEmpty = false;
  bool help = false;
};

// Accepts ASCII hex digits in either case; Parse checks each --password character with it.
bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Fills opts; on a usage error returns its text.
std::optional<std::string> Parse(Args& args, Options& opts) {
  opts.help = args.Flag("help");
  opts.from = args.Option("from");
  opts.model = args.Option("model");
  opts.password = args.Option("password");
  opts.allowEmpty = args.Flag("allow-empty");
  if (args.MissingValue()) return *args.MissingValue();
  if (const auto unknown = args.Unknown(); !unknown.empty())
    return "unknown option " + unknown.front();
  std::vector<std::string> positional = args.Positional();
  // Positional words starting with '-' were not taken as options: "-h" counts as help, any other
  // such word longer than one character is an unknown option, and a lone "-" passes as a name.
  for (const std::string& word : positional) {
    if (word == "-h")
      opts.help = true;
    else if (word.size() > 1 && word[0] == '-')
      return "unknown option " + word;
  }
  // Help wins over every later check, so "project -h" with no action still prints the usage.
  if (opts.help) return std::nullopt;
  if (positional.empty()) return std::string("missing action: save or show");
  opts.action = positional[0];
  if (opts.action != "save" && opts.action != "show") return "unknown action " + opts.action;
  // The action and exactly one file: "save out.qzf" passes, while "save a.qzf b.qzf" is refused.
  if (positional.size() != 2) return std::string("expected exactly one project file");
  opts.file = positional[1];
  // A substring test, so "x.qzf.bak" also passes.
  if (opts.file.find(".qzf") == std::string::npos)
    return "the project file name must contain .qzf: " + opts.file;
  if (opts.action == "save" && !opts.from) return std::string("save needs --from FILE");
  if (opts.action == "show" && (opts.from || opts.allowEmpty))
    return std::string("show takes no --from or --allow-empty");
  // For example "1A2b" passes, while an empty value, "123456789" (nine digits) or "12G4" is
  // refused.
  if (opts.password && (opts.password->empty() || opts.password->size() > 8 ||
                        !std::all_of(opts.password->begin(), opts.password->end(), IsHexDigit)))
    return std::string("--password takes one to eight hexadecimal digits");
  return std::nullopt;
}

// The customer form shows the serial number and ID from the option image;
// the save takes them from these texts.
void TextsFromOptionImage(CQZISPDoc& doc) {
  // The buffer holds the whole serial area; the serial number and ID are read at their offsets
  // within it, and the false/true flag chooses which text is set.
  std::uint8_t area[option::kSerialAreaSize];
  doc.SerialArea(area);
  doc.SetSerialText(false, SerialHex(area + option::kSerialNumber));
  doc.SetSerialText(true, SerialHex(area + option::kId));
}

// Two uppercase hex digits per byte; with msbFirst the walk starts at the last byte, so bytes
// {0x01, 0x02} give "0102", or "0201" with msbFirst.
std::string HexBytes(const std::uint8_t* bytes, std::size_t n, bool msbFirst) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += Format("%02X", bytes[msbFirst ? n - 1 - i : i]);
  return s;
}

void Show(const CQZISPDoc& doc, std::ostream& out) {
  const DeviceRecord& r = doc.Record;
  // The stored length is clamped to the array, so a length field larger than ProjectName cannot
  // read past it.
  const std::size_t nameLength = std::min<std::size_t>(r.ProjectNameLength, sizeof r.ProjectName);
  const std::string projectName(reinterpret_cast<const char*>(r.ProjectName), nameLength);
  unsigned pages = 0;
  // Counts the set bits of the program map over all kPageCount pages.
  for (unsigned p = 0; p < kPageCount; ++p) pages += PageBit(r.ProgramMap, p);
  const unsigned codeCrc = option::CodeCrc(doc.OptionImage);
  std::uint32_t stamp = 0;
  // Customer block bytes 1 to 4 are a little-endian time stamp: bytes 10 20 30 40 give 0x40302010,
  // and zero is printed as "-".
  for (int i = 0; i < 4; ++i)
    stamp |= static_cast<std::uint32_t>(doc.CustomerBlock[1 + i]) << (8 * i);
  const unsigned entries = doc.CustomerBlock[5];
  // Any nonzero byte of the stored password counts as set.
  const bool password = std::any_of(std::begin(doc.ProjectPassword), std::end(doc.ProjectPassword),
                                    [](std::uint8_t b) { return b != 0; });

  // Names come from the file: shown escaped, never raw to the terminal.
  out << "file: " << EscapeControls(doc.FilePath) << '\n'
      << "model: " << EscapeControls(doc.ProjectModelName) << '\n'
      << "project name: " << EscapeControls(GbkToUtf8(projectName)) << '\n'
      << "isp version: " << unsigned{r.IspVersion} << '\n'
      << "file version: " << unsigned{r.FileVersion} << '\n'
      << Format("flash size: 0x%X (%u bytes)\n", r.FlashSize, r.FlashSize)
      << Format("option size: 0x%X (%u bytes)\n", unsigned{doc.OptionSize},
                unsigned{doc.OptionSize})
      << Format("record crc: 0x%04X\n", unsigned{r.RecordCrc})
      << Format("option crc: 0x%04X 0x%04X\n", unsigned{r.OptionCrc[0]}, unsigned{r.OptionCrc[1]})
      << Format("code crc: 0x%04X\n", codeCrc) << Format("code end: 0x%X\n", r.CodeEnd)
      << "program map: " << HexBytes(r.ProgramMap, sizeof r.ProgramMap, false) << " (" << pages
      << " pages)\n"
      << "sn step: " << doc.SnStep << '\n'
      << "id step: " << doc.IdStep << '\n'
      << "serial number: " << HexBytes(r.SnValue, sizeof r.SnValue, true) << '\n'
      << "id: " << HexBytes(r.IdValue, sizeof r.IdValue, true) << '\n'
      << "chip-burn limit: " << r.BurnLimit << '\n'
      << "download limit: " << unsigned{doc.CustomerBlock[0]} << '\n'
      << "download limit set: "
      << (stamp ? FormatLocalTime(static_cast<std::time_t>(stamp)) : std::string("-")) << '\n'
      << "customer entries: " << entries << '\n';
  // Byte 5 counts the entries; each takes 12 bytes from offset 6 onward, so entry 2 starts at byte
  // 18.
  for (unsigned i = 0; i < entries; ++i)
    out << Format("  %3u: ", i + 1) << HexBytes(doc.CustomerBlock + 6 + 12 * i, 12, false) << '\n';
  out << "password: " << (password ? "set" : "none") << '\n';
}

}  // namespace

// Printed for help and after every usage error.
const char* ProjectCommandUsage() {
  return "usage: qzisp-cli project save OUT.qzf --from FILE [--model M] [--password HHHHHHHH]"
         " [--allow-empty]\n"
         "       qzisp-cli project show FILE.qzf [--model M] [--password HHHHHHHH]\n"
         "  save     load FILE (HEX, BIN or project) as the program does and save it as a project\n"
         "  show     open a project as the program does and print its main fields\n"
         "  --model M        model to load files for (default: the profile's Settings/MCU)\n"
         "  --password H     password to protect the saved project with, or to open a\n"
         "                   protected one (one to eight hexadecimal digits)\n"
         "  --allow-empty    save even when the code image is empty\n";
}

// Returns kExitUsage for parse errors, kExitOk for help, a show or a save that worked, and
// kExitFailed when setup, open or save fails.
int RunProjectCommand(int argc, char** argv, ProjectCommandContext& ctx) {
  Options opts;
  Args args(argc, argv, 0);
  if (auto error = Parse(args, opts)) {
    ctx.err << "qzisp-cli project: " << EscapeControls(*error) << '\n' << ProjectCommandUsage();
    return kExitUsage;
  }
  if (opts.help) {
    ctx.out << ProjectCommandUsage();
    return kExitOk;
  }

  // An empty profilePath in the context means the profile at Profile::DefaultPath().
  Profile profile(ctx.profilePath.empty() ? Profile::DefaultPath() : ctx.profilePath);
  // The prompt gets the password, the output file and the allow-empty answer; its message count
  // later tells whether the document already explained a failure.
  ConsolePrompt prompt(ctx.err, {opts.password, opts.file, opts.allowEmpty});
  CQZISPDoc doc;
  // Set before any other document call, so every question and message from setup, open and save
  // reaches this prompt.
  doc.SetPrompt(&prompt);
  // The model's saved configuration, as the settings form takes it on a
  // model selection, but without storing defaults into the profile.
  if (!doc.SetUpFromProfile(profile, {opts.model, std::nullopt}, false)) return kExitFailed;
  // Seeds the serial and ID texts from the configuration's option image, so a save from a HEX or
  // BIN source keeps them.
  TextsFromOptionImage(doc);

  // A save reads from --from; a show opens the project file itself.
  const std::string& source = opts.action == "save" ? *opts.from : opts.file;
  if (!doc.OpenImageFile(source)) {
    // The generic line in the document's language is added only when the document printed nothing,
    // so a failure is reported exactly once.
    if (prompt.MessageCount() == 0)
      ctx.err << Format(ByLang(doc.LangId, "无法打开“%s”。", "Cannot open \"%s\"."),
                        EscapeControls(source).c_str())
              << '\n';
    return kExitFailed;
  }
  if (opts.action == "show") {
    Show(doc, ctx.out);
    return kExitOk;
  }

  // A project brings its serial numbers along (its protocol generation
  // came with the open).
  if (source.find(".qzf") != std::string::npos) TextsFromOptionImage(doc);
  if (!doc.SaveProjectAs()) {
    if (prompt.MessageCount() == 0)
      ctx.err << ByLang(doc.LangId, "项目未保存。", "The project was not saved.") << '\n';
    return kExitFailed;
  }
  // On success the saved path goes to out, escaped, for scripts to read.
  ctx.out << EscapeControls(opts.file) << '\n';
  return kExitOk;
}

// first indexes the word after "project"; argv is shifted so the action becomes argv[0], as
// RunProjectCommand expects.
int Project(int argc, char** argv, int first) {
  ProjectCommandContext ctx{std::cout, std::cerr, ""};
  return RunProjectCommand(argc - first, argv + first, ctx);
}

}  // namespace qzisp::cli
