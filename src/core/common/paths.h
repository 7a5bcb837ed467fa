#pragma once
// Where the program lives and small path helpers.
//
// The program keeps its data (MCU/, Dll/set.dll, DOC/, PSW.LOG) beside its
// executable. Paths inside the program use '/', always with a trailing '/'
// on directories.
#include <string>
#include <string_view>

namespace qzisp {

// Directory of the running executable with a trailing '/'. QZISP_PROGRAM_DIR
// overrides it (tests point it at a directory of their own).
std::string ProgramDir();

// The part of a path after its last '/' (or '\\', for paths typed by hand or
// stored by other systems).
std::string FileNamePart(std::string_view path);

bool FileExists(const std::string& path);

}  // namespace qzisp
