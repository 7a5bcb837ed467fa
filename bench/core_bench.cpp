// The core's own work on a 64 KiB image, each beside a peer that shows what
// the figure is worth: CRC16 and HEX parsing against the 250000-baud line
// they feed, the code view's text against the 100 ms a person notices, the
// project write and read against the plain crash-safe write and read of the
// same number of bytes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/common/crc16.h"
#include "core/common/file_io.h"
#include "core/common/prompt.h"
#include "core/image/code_view_text.h"
#include "core/image/hex_bin.h"
#include "core/image/project_file.h"
#include "core/image/qzisp_doc.h"

namespace {

using namespace qzisp;

constexpr std::size_t kImage = 64 * 1024;

std::vector<std::uint8_t> Pattern() {
  std::vector<std::uint8_t> v(kImage);
  for (std::size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<std::uint8_t>((i * 13 + (i >> 8)) | 1);
  return v;
}

// A program directory with the model descriptions beside the benchmark and
// a document holding a 64 KiB model with a full image.
struct DocFixture {
  std::string dir;
  RecordingPrompt prompt;
  CQZISPDoc doc;
  DocFixture() {
    char tmpl[] = "/tmp/qzisp-bench-core-XXXXXX";
    dir = std::string(::mkdtemp(tmpl)) + "/";
    std::filesystem::copy(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "MCU",
                          dir + "MCU");
    std::filesystem::create_directories(dir + "Dll");
    WriteFileAtomic(dir + "Dll/set.dll", "[SET]\nExt=qzf\nPmFileVersion=10\n");
    ::setenv("QZISP_PROGRAM_DIR", dir.c_str(), 1);
    doc.SetPrompt(&prompt);
    doc.ProgramDir = dir;
    doc.ModelName = "QZ17F364";
    doc.LoadModelSettings();
    doc.ResetImage();
    const auto image = Pattern();
    WriteFileAtomic(dir + "fw.bin", std::string(image.begin(), image.begin() + doc.RomSize));
    doc.OpenImageFile(dir + "fw.bin");
    // As the save does before it writes a project.
    doc.Record.IspVersion = 2;
    doc.PrepareRecordForSave();
  }
  ~DocFixture() { std::filesystem::remove_all(dir); }
};

void BM_Crc16(benchmark::State& state) {
  const auto data = Pattern();
  for (auto _ : state) benchmark::DoNotOptimize(Crc16(0, data.data(), data.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Crc16)->Unit(benchmark::kMicrosecond);

void BM_ParseHex(benchmark::State& state) {
  const auto data = Pattern();
  const std::string text = FormatHex(data.data(), data.size());
  std::vector<std::uint8_t> buffer(131072);
  RecordingPrompt prompt;
  for (auto _ : state) {
    if (ParseHexText(text, buffer.data(), buffer.size(), prompt) != ReadResult::Ok) {
      state.SkipWithError("the HEX text did not parse");
      return;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["image_bytes"] = static_cast<double>(data.size());
}
BENCHMARK(BM_ParseHex)->Unit(benchmark::kMicrosecond);

void BM_CodeViewText(benchmark::State& state) {
  DocFixture f;
  std::size_t size = 0;
  for (auto _ : state) {
    const std::string text = BuildCodeViewText(f.doc);
    size = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["rom_bytes"] = f.doc.RomSize;
  state.counters["text_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_CodeViewText)->Unit(benchmark::kMicrosecond);

void BM_ProjectWrite(benchmark::State& state) {
  DocFixture f;
  const std::string path = f.dir + "bench.qzf";
  for (auto _ : state) {
    if (!f.doc.WriteProject(path)) {
      state.SkipWithError("the project was not written");
      return;
    }
  }
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
}
BENCHMARK(BM_ProjectWrite)->Unit(benchmark::kMicrosecond);

// The peer of the project write: the same number of bytes through the same
// crash-safe write (temporary file, fsync, rename) without the format.
void BM_PlainAtomicWrite(benchmark::State& state) {
  DocFixture f;
  const std::string bytes(f.doc.ProjectPayload().size() + kProjectKeySize, 'x');
  const std::string path = f.dir + "plain.bin";
  for (auto _ : state)
    if (!WriteFileAtomic(path, bytes)) return state.SkipWithError("write failed");
}
BENCHMARK(BM_PlainAtomicWrite)->Unit(benchmark::kMicrosecond);

void BM_ProjectRead(benchmark::State& state) {
  DocFixture f;
  const std::string path = f.dir + "bench.qzf";
  if (!f.doc.WriteProject(path)) return state.SkipWithError("the project was not written");
  CQZISPDoc reader;
  reader.SetPrompt(&f.prompt);
  reader.ProgramDir = f.dir;
  std::vector<std::uint8_t> load(kLoadBufferSize);
  for (auto _ : state) {
    std::string file;
    ReadWholeFile(path, file);
    reader.ModelName = "QZ17F364";
    reader.ResetImage();
    if (!reader.ReadProject(DescrambleProject(file), path, load.data()) ||
        !f.prompt.messages.empty())
      return state.SkipWithError("the project did not read");
  }
}
BENCHMARK(BM_ProjectRead)->Unit(benchmark::kMicrosecond);

// The peer of the project read: reading the same file's bytes.
void BM_PlainRead(benchmark::State& state) {
  DocFixture f;
  const std::string path = f.dir + "bench.qzf";
  if (!f.doc.WriteProject(path)) return state.SkipWithError("the project was not written");
  for (auto _ : state) {
    std::string file;
    ReadWholeFile(path, file);
    benchmark::DoNotOptimize(file.data());
  }
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
