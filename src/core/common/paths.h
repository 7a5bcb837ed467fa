#pragma once
// Where the program lives and small path helpers.
//
// The program keeps its data (MCU/, Dll/set.dll, DOC/) beside its executable,
// as in the build folder, or, once installed, in ../share/qz-isp beside the
// bin/ folder. Paths inside the program use '/', always with a trailing '/'
// on directories.
#include <string>
#include <string_view>

namespace qzisp {

// The program's data directory with a trailing '/': QZISP_PROGRAM_DIR when set
// (tests point it at a directory of their own); else the directory of the
// running executable when it holds MCU/; else <executable>/../share/qz-isp/
// when that holds MCU/; else the directory of the executable, so that messages
// name where the data was looked for.
std::string ProgramDir();

// Where the password log of a program directory is written. An installed
// program's data directory belongs to the package and is read-only for the
// operator, so its log goes to $XDG_DATA_HOME/qz-isp/ (~/.local/share/qz-isp/),
// created on demand; any other program directory keeps the log beside its
// data.
std::string PasswordLogPath(const std::string& programDir, std::string_view name);

// The part of a path after its last '/' (or '\\', for paths typed by hand or
// stored by other systems).
std::string FileNamePart(std::string_view path);

bool FileExists(const std::string& path);

}  // namespace qzisp
