// INI text as a model description, as Dll/set.dll and as the profile: the
// parser, the integer reader, the device record built from it, the profile's
// settings and its port sections (hand-added ports and the numbers recorded
// for USB adapters), and the profile's edit, which must keep the file's
// structure whatever value it stores.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/common/ini_text.h"
#include "core/common/profile.h"
#include "core/device/device_record.h"
#include "core/image/qzisp_doc.h"
#include "core/transport/port_map.h"

namespace {

std::string g_dir;

void RemoveDir() {
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
}

// The three files each input is written to are on a memory file system
// where there is one: on a disk's, every rewrite of a file starts its
// write-back when it is closed, and the input's parsing waited for that.
std::string Dir() {
  static std::string dir = [] {
    std::string tmpl = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/qzisp-fuzz-ini-XXXXXX"
                                                       : "/tmp/qzisp-fuzz-ini-XXXXXX";
    std::string d = ::mkdtemp(tmpl.data());
    g_dir = d;
    std::atexit(RemoveDir);
    ::mkdir((d + "/MCU").c_str(), 0755);
    ::mkdir((d + "/Dll").c_str(), 0755);
    ::setenv("QZISP_PROGRAM_DIR", d.c_str(), 1);
    return d + "/";
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  qzisp::IniText ini = qzisp::IniText::Parse(bytes);
  for (const auto& s : ini.Sections())
    for (const auto& [k, v] : s.entries) {
      (void)qzisp::ParseIniInt(v);
      (void)ini.Get(s.name, k);
    }
  qzisp::IniText::Parse(ini.Serialize());

  const std::string dir = Dir();
  std::ofstream(dir + "MCU/F.dev", std::ios::binary) << bytes;
  std::ofstream(dir + "Dll/set.dll", std::ios::binary) << bytes;
  static qzisp::CQZISPDoc doc;
  doc.ModelName = "F";
  doc.LoadModelSettings();
  doc.ResetImage();  // reads set.dll and fully loads F.dev
  doc.FinishImage();

  // The profile is read from its file as the program reads it; its
  // read-modify-write is checked on the text in memory (Profile::Apply is
  // that edit plus a flushed write, and a flush per input would cap the
  // run at a few hundred inputs a second).
  std::ofstream(dir + "profile.ini", std::ios::binary) << bytes;
  qzisp::Profile profile(dir + "profile.ini");
  (void)profile.GetString("Settings", "MCU", "");
  doc.LoadProductionSettings(profile);
  // Reading only: an adapter's new number would rewrite the profile (fsync)
  // at every input.
  std::vector<qzisp::PortsLineProblem> problems;
  (void)qzisp::PortsFromProfile(profile, &problems);
  (void)qzisp::UsedPortNumbers(profile);
  (void)qzisp::RecordedPortId(profile, "serial:AAA");

  // Whatever value is stored (the input's first line breaks, brackets and
  // all), the profile keeps its structure: the value is refused (the
  // profile's writes refuse what IniValueOk refuses), or it reads back
  // exactly and every other key reads as before.
  const qzisp::IniText old = qzisp::IniText::Parse(bytes);
  const std::string whole = bytes.substr(0, std::min<std::size_t>(bytes.size(), 300));
  for (const std::string& value : {whole, whole.substr(0, whole.find('\n'))}) {
    if (!qzisp::IniValueOk(value)) continue;
    qzisp::IniText edited = old;
    edited.Set("Settings", "MAX_WORK", "3");
    edited.Set("Settings", "FileName", value);
    const qzisp::IniText now = qzisp::IniText::Parse(edited.Serialize());
    if (now.Get("Settings", "FileName") != value) __builtin_trap();
    if (now.Get("Settings", "MAX_WORK") != std::string("3")) __builtin_trap();
    for (const auto& s : old.Sections())
      for (const auto& [k, v] : s.entries)
        if (!(qzisp::EqualsNoCase(s.name, "Settings") &&
              (qzisp::EqualsNoCase(k, "FileName") || qzisp::EqualsNoCase(k, "MAX_WORK"))) &&
            now.Get(s.name, k) != old.Get(s.name, k))
          __builtin_trap();
  }
  return 0;
}
