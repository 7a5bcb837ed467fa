#pragma once
// qzisp-cli project save OUT.qzf --from FILE [--model M] [--password HHHHHHHH] [--allow-empty]
// qzisp-cli project show FILE.qzf [--model M] [--password HHHHHHHH]
#include <ostream>
#include <string>

namespace qzisp::cli {

// What the dispatcher hands the project command.
struct ProjectCommandContext {
  std::ostream& out;        // results (the fields shown, the file saved)
  std::ostream& err;        // the program's messages and usage errors
  std::string profilePath;  // empty: the profile in force (QZISP_PROFILE or the XDG file)
};

// argv holds what follows "project": argv[0] is "save" or "show". Returns
// the exit status: 0 on success, 1 when the open or save failed (the reason
// is on err), 2 for a usage error.
int RunProjectCommand(int argc, char** argv, ProjectCommandContext& ctx);

// The usage text of the command.
const char* ProjectCommandUsage();

}  // namespace qzisp::cli
