// qzisp-cli: the scripting and production-line front end.
#include <csignal>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "core/work/line_database.h"

namespace {

struct Command {
  const char* name;
  int (*run)(int, char**, int);
  const char* summary;
};

const Command kCommands[] = {
    {"program", qzisp::cli::Program, "program chips through one or many adapters at once"},
    {"read", qzisp::cli::Read, "read code, option area or EEPROM back from a chip"},
    {"ports", qzisp::cli::Ports, "list the programmer adapters as the work panel offers them"},
    {"models", qzisp::cli::Models, "list the model descriptions beside the program"},
    {"info", qzisp::cli::Info, "show a firmware file as the code view does (CRC16, dump)"},
    {"convert", qzisp::cli::Convert, "load a firmware file and export it as HEX or BIN"},
    {"project", qzisp::cli::Project, "save a project file from a firmware file, or show one"},
    {"line", qzisp::cli::Line, "the production line database: init, status, report, recover"},
    {"series", qzisp::cli::Series, "this machine's series of serial numbers: status, report"},
    {"serve", qzisp::cli::Serve, "the line on a web page: yield per station, series, failures"},
};

void Usage(std::ostream& out) {
  out << "usage: qzisp-cli COMMAND [ARGS]\n\ncommands:\n";
  for (const auto& c : kCommands)
    out << "  " << c.name << std::string(10 - std::strlen(c.name), ' ') << c.summary << '\n';
  out << "\n'qzisp-cli COMMAND --help' describes each command. Settings come from the\n"
         "profile (QZISP_PROFILE, else ~/.config/TARVELIN/QZ-ISP.ini); options override\n"
         "them for the run. Exit status 0 only on full success.\n"
         "'qzisp-cli --version' prints the version.\n";
}

}  // namespace

int main(int argc, char** argv) {
  // A file size limit makes a write fail with EFBIG, which the record and
  // the logs report by name, instead of killing the program mid-line.
  std::signal(SIGXFSZ, SIG_IGN);
  if (argc < 2) {
    Usage(std::cerr);
    return qzisp::cli::kExitUsage;
  }
  // The commands read copies of the arguments; the originals, which `ps`
  // shows every local user, lose any database password they carry.
  std::vector<std::string> kept(argv, argv + argc);
  std::vector<char*> copies;
  for (auto& a : kept) copies.push_back(a.data());
  copies.push_back(nullptr);
  for (int i = 1; i < argc; ++i) {
    const std::size_t length = std::strlen(argv[i]);
    std::string shown = qzisp::RedactDatabaseUrl(argv[i]);
    if (shown == argv[i]) continue;
    shown.resize(length, ' ');
    std::memcpy(argv[i], shown.data(), length);
  }
  argv = copies.data();
  const std::string cmd = argv[1];
  if (cmd == "--version") {
    std::cout << "qzisp-cli (QZ-ISP) " << QZISP_VERSION << '\n';
    return qzisp::cli::kExitOk;
  }
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    Usage(std::cout);
    return qzisp::cli::kExitOk;
  }
  for (const auto& c : kCommands) {
    if (cmd != c.name) continue;
    // The commands report their own failures; this is the net under them,
    // so that nothing ends the program with an abort (and leaves simulated
    // chips' folders behind) instead of a message and status 1.
    try {
      return c.run(argc, argv, 2);
    } catch (const std::exception& e) {
      qzisp::cli::Error(std::string("unexpected failure: ") + e.what());
      return qzisp::cli::kExitFailed;
    }
  }
  qzisp::cli::Error("unknown command \"" + cmd + "\"");
  Usage(std::cerr);
  return qzisp::cli::kExitUsage;
}
