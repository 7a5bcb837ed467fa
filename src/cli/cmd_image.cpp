// models, info, convert: the firmware-image subcommands.
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "core/common/format.h"
#include "core/common/paths.h"
#include "core/common/profile.h"
#include "core/device/device_record.h"
#include "core/image/code_view_text.h"
#include "core/image/qzisp_doc.h"

namespace qzisp::cli {
namespace {

// The program works with full paths: the code view shows one, and the file
// watch must find the file again whatever the working directory.
std::string FullPath(const std::string& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs.lexically_normal().string();
}

}  // namespace

int Models(int argc, char** argv, int first) {
  static const char* kUsage = "qzisp-cli models";
  Args args(argc, argv, first);
  if (args.Flag("help")) {
    std::cout << "usage: " << kUsage
              << "\n\nLists the model descriptions in MCU/ beside the program: name, code size,\n"
                 "series, model id, default protocol generation and serial speed.\n";
    return kExitOk;
  }
  if (RejectLeftovers(args, 0, kUsage)) return kExitUsage;
  const std::string dir = ProgramDir();
  std::vector<std::string> refused;
  auto models = ListModels(dir, &refused);
  for (const auto& name : refused)
    Error("left out " + dir + "MCU/" + name +
          ": a model name may not contain [, ], =, / or control characters");
  if (models.empty()) {
    Error("no model descriptions in " + dir + "MCU");
    return kExitFailed;
  }
  std::printf("%-24s %8s %7s %4s %8s %7s\n", "MODEL", "ROM", "SERIES", "ID", "PROTOCOL", "BAUD");
  for (const auto& m : models) {
    ModelSettings s = ReadModelSettings(ModelDescriptionPath(dir, m));
    std::printf("%-24s %#8x %#7x %4u %8s %7u\n", EscapeControls(m).c_str(), s.RomSize, s.Series,
                s.Id, s.IspVersion == 1 ? "ISP_V01" : "ISP_V02", s.BaudRate);
  }
  return kExitOk;
}

int Info(int argc, char** argv, int first) {
  static const char* kUsage = "qzisp-cli info FILE [--model M] [--lang zh|en] [--no-dump]";
  Args args(argc, argv, first);
  if (args.Flag("help")) {
    std::cout
        << "usage: " << kUsage
        << "\n\nOpens FILE (.hex, .bin or a project) as the program does and prints the code\n"
           "view: file information, code size with the CRC16 over the model's ROM size,\n"
           "and the dump of code and EEPROM data.\n"
           "  --model M     model to check the file against (default: the profile's)\n"
           "  --lang zh|en  language of the labels (default: the profile's LANGID)\n"
           "  --no-dump     stop after the CRC16 line\n";
    return kExitOk;
  }
  auto model = args.Option("model");
  auto lang = args.Option("lang");
  bool noDump = args.Flag("no-dump");
  if (RejectLeftovers(args, 1, kUsage)) return kExitUsage;
  CQZISPDoc doc;
  ConsolePrompt prompt;
  Profile profile;
  if (!SetUpDocument(doc, prompt, profile, model, lang, false)) return kExitUsage;
  if (!doc.OpenImageFile(FullPath(args.Positional()[0]))) return kExitFailed;
  PrintViewText(BuildCodeViewText(doc, !noDump));
  return kExitOk;
}

int Convert(int argc, char** argv, int first) {
  static const char* kUsage = "qzisp-cli convert IN OUT [--model M] [--lang zh|en]";
  Args args(argc, argv, first);
  if (args.Flag("help")) {
    std::cout << "usage: " << kUsage
              << "\n\nOpens IN as the program does and exports the model's ROM size of code as\n"
                 "OUT: HEX when OUT contains \".hex\" (16-byte records for non-empty rows), BIN\n"
                 "when it contains \".bin\".\n";
    return kExitOk;
  }
  auto model = args.Option("model");
  auto lang = args.Option("lang");
  if (RejectLeftovers(args, 2, kUsage)) return kExitUsage;
  CQZISPDoc doc;
  ConsolePrompt prompt;
  Profile profile;
  if (!SetUpDocument(doc, prompt, profile, model, lang, false)) return kExitUsage;
  auto pos = args.Positional();
  if (!doc.OpenImageFile(FullPath(pos[0]))) return kExitFailed;
  return doc.WriteImageFile(FullPath(pos[1])) ? kExitOk : kExitFailed;
}

}  // namespace qzisp::cli
