// INI text, the input after its first byte, which chooses what the text is:
// a model description with Dll/set.dll (an even byte, '0' in the seeds) or
// the profile (an odd one, '1'). Either way the parser and the integer
// reader; a description builds the device record; the profile gives the
// production settings, the model's configuration and the port sections
// (hand-added ports and the numbers recorded for USB adapters), and its
// edit must keep the file's structure whatever value it stores. Nothing is
// written to a file: the loaders take the text as the program reads it
// from its files.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/ini_text.h"
#include "core/common/profile.h"
#include "core/image/qzisp_doc.h"
#include "core/transport/port_map.h"

namespace {

// The program folder leads nowhere: nothing is read from a file.
qzisp::CQZISPDoc& Doc() {
  static qzisp::CQZISPDoc* doc = [] {
    ::setenv("QZISP_PROGRAM_DIR", "/nonexistent/qzisp-fuzz-ini/", 1);
    return new qzisp::CQZISPDoc;
  }();
  return *doc;
}

// The model description F.dev, and set.dll: the same text as both.
void AsDescription(const qzisp::IniText& ini) {
  qzisp::CQZISPDoc& doc = Doc();
  doc.ModelName = "F";
  doc.LoadModelSettings(ini);
  doc.ResetImage(ini, ini);  // set.dll, and the full load of F.dev
  doc.FinishImage();
}

// The profile: what Profile::Read gives (one locked read of the file and
// this parse) and every reader takes its keys from. The read-modify-write
// is checked on the text in memory (Profile::Apply is that edit plus a
// flushed write).
void AsProfile(const qzisp::IniText& ini, std::string_view bytes) {
  qzisp::CQZISPDoc& doc = Doc();
  doc.ModelName = "F";
  (void)ini.Get("Settings", "MCU");
  (void)qzisp::ProfileInt(ini, "Settings", "LANGID", 2052);
  doc.LoadProductionSettings(ini);
  doc.LoadProfileConfig(ini);
  // Reading only: an adapter's new number would rewrite the profile.
  std::vector<qzisp::PortsLineProblem> problems;
  (void)qzisp::PortsFromProfile(ini, &problems);
  (void)qzisp::UsedPortNumbers(ini);
  (void)qzisp::RecordedPortId(ini, "serial:AAA");

  // Whatever value is stored (the text's first line, or its first 300
  // bytes, line breaks, brackets and all), the profile keeps its structure:
  // the value is refused (the profile's writes refuse what IniValueOk
  // refuses), or it reads back exactly and every other key reads as before.
  // The written text reads back as the very sections and keys that were
  // written, which holds every key's reading at once.
  const std::string whole(bytes.substr(0, std::min<std::size_t>(bytes.size(), 300)));
  const std::string line = whole.substr(0, whole.find('\n'));
  std::vector<const std::string*> values;
  if (qzisp::IniValueOk(whole)) values.push_back(&whole);
  if (line != whole && qzisp::IniValueOk(line)) values.push_back(&line);
  if (values.empty()) values.push_back(nullptr);  // written back with MAX_WORK alone
  for (const std::string* value : values) {
    qzisp::IniText text = ini;
    text.Set("Settings", "MAX_WORK", "3");
    if (value) text.Set("Settings", "FileName", *value);
    const qzisp::IniText now = qzisp::IniText::Parse(text.Serialize());
    if (value && now.Get("Settings", "FileName") != *value) __builtin_trap();
    if (now.Get("Settings", "MAX_WORK") != std::string("3")) __builtin_trap();
    if (now.Sections() != text.Sections()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool profile = (data[0] & 1) != 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const qzisp::IniText ini = qzisp::IniText::Parse(bytes);
  std::size_t lookups = 0;
  for (const auto& s : ini.Sections())
    for (const auto& [k, v] : s.entries) {
      (void)qzisp::ParseIniInt(v);
      // Lookups by the text's own names, a bounded number: one per key made
      // the target's time grow with the square of the text's size.
      if (lookups++ < 64) (void)ini.Get(s.name, k);
    }
  if (profile) {
    AsProfile(ini, bytes);
  } else {
    // Text written back reads as the very sections and keys it was written
    // from (AsProfile checks the same on the profile's edited text).
    if (qzisp::IniText::Parse(ini.Serialize()).Sections() != ini.Sections()) __builtin_trap();
    AsDescription(ini);
  }
  return 0;
}
