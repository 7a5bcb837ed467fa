// The project reader on arbitrary file contents: descrambling, the record
// and its older layouts, the areas sized by the model description, the
// customer block and the password check.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/prompt.h"
#include "core/image/project_file.h"
#include "core/image/qzisp_doc.h"

namespace {

std::string g_programDir;

void RemoveProgramDir() {
  std::error_code ec;
  std::filesystem::remove_all(g_programDir, ec);
}

// A program directory with two models, so inputs naming either reach the
// option and code areas with sizes the description decides.
std::string MakeProgramDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qzisp-fuzz-XXXXXX").string();
  const std::string dir = std::string(::mkdtemp(tmpl.data())) + "/";
  std::filesystem::create_directories(dir + "MCU");
  std::filesystem::create_directories(dir + "Dll");
  std::ofstream(dir + "Dll/set.dll") << "[SET]\nExt=qzf\nPmFileVersion=10\n";
  std::ofstream(dir + "MCU/QZ52R710T4.dev")
      << "[Flash]\nSize=16384\n[Option]\nOptionSize=256\n[General]\nMcuSeries=0x1700\n";
  std::ofstream(dir + "MCU/A.dev") << "[Flash]\nSize=4200\n[Option]\nOptionSize=17\n";
  ::setenv("QZISP_PROGRAM_DIR", dir.c_str(), 1);
  g_programDir = dir;
  std::atexit(RemoveProgramDir);
  return dir;
}

class AnyPassword : public qzisp::Prompt {
 public:
  void Message(const std::string&) override {}
  std::optional<std::string> AskPassword(const std::string&) override { return "00112233"; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string dir = MakeProgramDir();
  static AnyPassword prompt;
  static auto* doc = [] {
    auto* d = new qzisp::CQZISPDoc;
    d->SetPrompt(&prompt);
    return d;
  }();
  static std::vector<std::uint8_t> load(qzisp::kLoadBufferSize);

  const std::string_view file(reinterpret_cast<const char*>(data), size);
  doc->ModelName = "QZ52R710T4";
  doc->ResetImage();
  std::fill(load.begin(), load.end(), 0);
  if (doc->ReadProject(qzisp::DescrambleProject(file), "fuzz.qzf", load.data()))
    doc->CheckProjectPassword();
  // Whatever was read must also save without reading outside a buffer.
  (void)doc->ProjectPayload();
  return 0;
}
