// The writer and the checker of scripts/crash-safety.
//
//   qzisp_crash_writer write DIR   rewrites, generation after generation
//                                  until killed, the profile (a model's
//                                  configuration record), the password log
//                                  and a project file in DIR
//   qzisp_crash_writer check DIR   checks that each file is whole and
//                                  prints "profile G log G project G": the
//                                  generation each one holds
//
// Every generation g is written so that a torn file shows: the profile's
// record carries g in its serial number, its ID and its steps; each log line
// carries its own generation and the lines count down by one; the project's
// code area is g's pattern from end to end.
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/common/file_io.h"
#include "core/common/format.h"
#include "core/common/ini_text.h"
#include "core/common/profile.h"
#include "core/common/prompt.h"
#include "core/image/project_file.h"
#include "core/image/qzisp_doc.h"

namespace {

using namespace qzisp;

constexpr const char* kModel = "QZ52R710T4";

std::uint8_t PatternByte(std::uint32_t g, std::uint32_t i) {
  return static_cast<std::uint8_t>((g * 31 + i * 7 + (i >> 8)) ^ 0x5A);
}

std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void PrepareDoc(CQZISPDoc& doc, const std::string& dir) {
  ::setenv("QZISP_PROGRAM_DIR", dir.c_str(), 1);
  doc.ProgramDir = dir;
  doc.ModelName = kModel;
  doc.LoadModelSettings();
  doc.ResetImage();
}

// -1: missing; -2: torn or unreadable (message printed).
long CheckProfile(const std::string& dir) {
  const std::string path = dir + "profile.ini";
  if (!std::filesystem::exists(path)) return -1;
  std::string text;
  if (!ReadWholeFile(path, text)) return std::printf("profile: cannot read\n"), -2;
  // The record's last key is written last: a cut file lacks it.
  const IniText ini = IniText::Parse(text);
  if (!ini.Get(kModel, "FileName"))
    return std::printf("profile: record without its last key\n"), -2;
  CQZISPDoc doc;
  PrepareDoc(doc, dir);
  doc.LoadProfileConfig(Profile(path));
  const std::uint32_t sn = Get32(doc.OptionImage), id = Get32(doc.OptionImage + 8);
  if (sn != id || doc.SnStep != static_cast<std::int32_t>(sn % 1000) ||
      doc.IdStep != -static_cast<std::int32_t>(sn % 997))
    return std::printf("profile: record of mixed generations (sn %u id %u steps %d %d)\n", sn, id,
                       doc.SnStep, doc.IdStep),
           -2;
  return sn;
}

long CheckLog(const std::string& dir) {
  const std::string path = dir + kPasswordLogName;
  if (!std::filesystem::exists(path)) return -1;
  std::string text;
  if (!ReadWholeFile(path, text)) return std::printf("log: cannot read\n"), -2;
  static const std::regex line("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\t<---->\t" +
                               std::string(kModel) + "\t<---->\t([0-9A-F]{8})([0-9A-F]{8})?");
  long first = -1, expect = -1;
  std::size_t pos = 0, lines = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) return std::printf("log: last line without its CR LF\n"), -2;
    const std::string l = text.substr(pos, end - pos);
    std::smatch m;
    if (!std::regex_match(l, m, line))
      return std::printf("log: line %zu malformed: %s\n", lines + 1, l.c_str()), -2;
    const long g = std::stol(m[1].str(), nullptr, 16);
    if (first < 0)
      first = g;
    else if (g != expect)
      return std::printf("log: line %zu has generation %ld, not %ld\n", lines + 1, g, expect), -2;
    expect = g - 1;
    ++lines;
    pos = end + 2;
  }
  if (lines == 0 || lines > kPasswordLogMaxLines) return std::printf("log: %zu lines\n", lines), -2;
  return first;
}

long CheckProject(const std::string& dir) {
  const std::string path = dir + "job.qzf";
  if (!std::filesystem::exists(path)) return -1;
  std::string file;
  if (!ReadWholeFile(path, file)) return std::printf("project: cannot read\n"), -2;
  CQZISPDoc doc;
  RecordingPrompt prompt;
  doc.SetPrompt(&prompt);
  PrepareDoc(doc, dir);
  std::vector<std::uint8_t> load(kLoadBufferSize, 0);
  if (!doc.ReadProject(DescrambleProject(file), path, load.data()) || !prompt.messages.empty())
    return std::printf("project: does not read (%zu bytes): %s\n", file.size(),
                       prompt.messages.empty() ? "" : prompt.messages[0].c_str()),
           -2;
  const std::uint32_t g = Get32(load.data());
  for (std::uint32_t i = 4; i < doc.RomSize; ++i)
    if (load[i] != PatternByte(g, i))
      return std::printf("project: code byte 0x%04X is not generation %u's\n", i, g), -2;
  return g;
}

int Check(const std::string& dir) {
  const long p = CheckProfile(dir), l = CheckLog(dir), j = CheckProject(dir);
  std::printf("profile %ld log %ld project %ld\n", p, l, j);
  return p == -2 || l == -2 || j == -2 ? 1 : 0;
}

int Write(const std::string& dir) {
  // Go on from the log's generation: its lines must count down without a
  // gap. (The profile may already hold the next one; it is written again.)
  std::uint32_t g = static_cast<std::uint32_t>(std::max(CheckLog(dir), 0L)) + 1;
  CQZISPDoc doc;
  PrepareDoc(doc, dir);
  Profile profile(dir + "profile.ini");
  doc.FilePath = dir + "fw.bin";
  for (;; ++g) {
    std::memset(doc.OptionImage, 0, 16);
    Put32(doc.OptionImage, g);
    Put32(doc.OptionImage + 8, g);
    doc.SnStep = static_cast<std::int32_t>(g % 1000);
    doc.IdStep = -static_cast<std::int32_t>(g % 997);
    if (!doc.SaveProfileConfig(profile)) return std::perror("profile"), 1;

    doc.ProjectModelName = kModel;
    for (int i = 0; i < 8; ++i)
      doc.OptionImage[0x20 + i] = static_cast<std::uint8_t>(g >> (8 * (3 - i % 4)));
    if (!doc.AppendPasswordLog()) return std::perror("log"), 1;

    doc.SnText = Format("%016X", g);
    doc.IdText = doc.SnText;
    for (std::uint32_t i = 4; i < doc.RomSize; ++i) doc.CodeImage[i] = PatternByte(g, i);
    Put32(doc.CodeImage, g);
    doc.Record.IspVersion = 2;  // as the save does
    doc.PrepareRecordForSave();
    if (!doc.WriteProject(dir + "job.qzf")) return std::perror("project"), 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s write|check DIR\n", argv[0]);
    return 2;
  }
  std::string dir = argv[2];
  if (dir.back() != '/') dir += '/';
  if (std::strcmp(argv[1], "write") == 0) return Write(dir);
  if (std::strcmp(argv[1], "check") == 0) return Check(dir);
  std::fprintf(stderr, "unknown mode %s\n", argv[1]);
  return 2;
}
