// Firmware and EEPROM files as the program opens them: the input taken as
// the bytes of a BIN or a HEX file, opened through the document into the
// code image or into the EEPROM data (the input's first byte chooses), by
// the same readers and checks as an open of a file on disk (only the read
// of the file itself is left out, so no file is written per input). A file
// the model cannot hold is refused with a message; nothing is read or
// written outside the buffers.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/common/prompt.h"
#include "core/image/qzisp_doc.h"

namespace {

std::string g_dir;

void RemoveDir() {
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
}

std::string Dir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/qzisp-fuzz-image-XXXXXX";
    const std::string d = std::string(::mkdtemp(tmpl)) + "/";
    g_dir = d;
    std::atexit(RemoveDir);
    ::mkdir((d + "MCU").c_str(), 0755);
    ::mkdir((d + "Dll").c_str(), 0755);
    std::ofstream(d + "Dll/set.dll") << "[SET]\nExt=qzf\nPmFileVersion=10\n";
    std::ofstream(d + "MCU/QZ52R710T4.dev") << "[Flash]\nSize=16384\n[Option]\nOptionSize=256\n";
    ::setenv("QZISP_PROGRAM_DIR", d.c_str(), 1);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string dir = Dir();
  static qzisp::RecordingPrompt prompt;
  static qzisp::CQZISPDoc* doc = [] {
    auto* d = new qzisp::CQZISPDoc;
    d->SetPrompt(&prompt);
    d->ModelName = "QZ52R710T4";
    d->ProgramDir = Dir();
    d->LoadModelSettings();
    return d;
  }();
  prompt.messages.clear();
  prompt.questions.clear();

  // The first byte picks one of the four opens, the rest is the file: each
  // open replaces the document aside and copies it in (all or nothing), so
  // running all four on every input would quarter the inputs tried.
  if (size == 0) return 0;
  const std::string path = dir + ((data[0] & 1) ? "f.hex" : "f.bin");
  const std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 2)
    doc->ReadEepromBytes(path, file);
  else
    doc->OpenImageBytes(path, file);
  return 0;
}
