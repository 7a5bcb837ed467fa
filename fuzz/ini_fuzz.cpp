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

#include <cstddef>
#include <cstdint>
#include <optional>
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
// flushed write); the readers done, the edit is made on the text itself.
void AsProfile(qzisp::IniText& ini, std::string_view bytes) {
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
  // written, which holds every key's reading at once. (The first line
  // differs from the first 300 bytes only when they hold a line break,
  // which IniValueOk refuses: one of the two at most is stored.)
  const std::string_view whole = bytes.substr(0, 300);
  const std::string_view line = whole.substr(0, whole.find('\n'));
  std::optional<std::string_view> value;  // none: written back with MAX_WORK alone
  if (qzisp::IniValueOk(whole))
    value = whole;
  else if (qzisp::IniValueOk(line))
    value = line;
  ini.Set("Settings", "MAX_WORK", "3");
  if (value) ini.Set("Settings", "FileName", *value);
  const qzisp::IniText now = qzisp::IniText::Parse(ini.Serialize());
  const std::string* stored = now.Find("Settings", "FileName");
  if (value && (!stored || *stored != *value)) __builtin_trap();
  const std::string* maxWork = now.Find("Settings", "MAX_WORK");
  if (!maxWork || *maxWork != "3") __builtin_trap();
  if (now.Sections() != ini.Sections()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool profile = (data[0] & 1) != 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  qzisp::IniText ini = qzisp::IniText::Parse(bytes);
  std::size_t lookups = 0;
  for (const auto& s : ini.Sections())
    for (const auto& [k, v] : s.entries) {
      (void)qzisp::ParseIniInt(v);
      // Lookups by the text's own names find a value (this key's, or an
      // earlier one of the same names). A bounded number: the input's size
      // is the fuzzer's to grow, the lookups should not grow with it.
      if (lookups++ < 64 && !ini.Find(s.name, k)) __builtin_trap();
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
