// The code view's rebuild for a 64 KiB image on Qt's offscreen platform:
// the text built from the document and set into the editor, laid out. Its
// peer is the text alone (bench_core's BM_CodeViewText); the rest is the
// editor's.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <filesystem>
#include <string>
#include <vector>

#include "core/common/file_io.h"
#include "core/common/prompt.h"
#include "core/image/qzisp_doc.h"
#include "gui/views/code_edit_view.h"

namespace {

using namespace qzisp;

void BM_CodeViewRebuild(benchmark::State& state) {
  char tmpl[] = "/tmp/qzisp-bench-gui-XXXXXX";
  const std::string dir = std::string(::mkdtemp(tmpl)) + "/";
  std::filesystem::copy(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "MCU",
                        dir + "MCU");
  std::filesystem::create_directories(dir + "Dll");
  WriteFileAtomic(dir + "Dll/set.dll", "[SET]\nExt=qzf\nPmFileVersion=10\n");
  ::setenv("QZISP_PROGRAM_DIR", dir.c_str(), 1);
  RecordingPrompt prompt;
  CQZISPDoc doc;
  doc.SetPrompt(&prompt);
  doc.ProgramDir = dir;
  doc.ModelName = "QZ17F364";
  doc.LoadModelSettings();
  std::string image(doc.RomSize, '\0');
  for (std::size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<char>((i * 13 + (i >> 8)) | 1);
  WriteFileAtomic(dir + "fw.bin", image);
  if (!doc.OpenImageFile(dir + "fw.bin")) return state.SkipWithError("the image did not open");
  gui::CCodeEditView view(doc);
  view.resize(900, 700);
  view.show();
  QApplication::processEvents();
  for (auto _ : state) {
    // A byte of the image changes each time: the view lays out only a text
    // that differs from the one on show, and a new image is what is measured.
    doc.CodeImage[0] ^= 1;
    view.Rebuild();
    QApplication::processEvents();
  }
  state.counters["rom_bytes"] = doc.RomSize;
  state.counters["blocks"] = view.document()->blockCount();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CodeViewRebuild)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
