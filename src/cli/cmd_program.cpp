// program and read: programming chips from the command line.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/console_sink.h"
#include "cli/page_list.h"
#include "core/common/bytes.h"
#include "core/common/crc16.h"
#include "core/common/file_io.h"
#include "core/common/format.h"
#include "core/common/ini_text.h"
#include "core/common/paths.h"
#include "core/common/profile.h"
#include "core/common/string_table.h"
#include "core/image/hex_bin.h"
#include "core/image/qzisp_doc.h"
#include "core/protocol/qz_comm.h"
#include "core/transport/device_scan.h"
#include "core/transport/port_map.h"
#include "core/work/line_database.h"
#include "core/work/production_record.h"
#include "core/work/production_run.h"
#include "core/work/programming_task.h"
#include "core/work/task_messages.h"
#include "core/work/work_panel.h"
#include "sim/sim_fleet.h"
#include "sim/sim_session.h"

namespace qzisp::cli {
namespace {

std::atomic<int> g_interrupted{0};

void OnSignal(int) {
  g_interrupted.store(1);
}

// Every signal that would end the run stops it instead, so that the tasks
// finish their chips and a simulated run's throw-away profile is removed:
// Ctrl-C, kill, a closed terminal (SIGHUP) and a closed pipe on the output
// (SIGPIPE; the write that met it fails with EPIPE and the run winds down).
void CatchInterrupts() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(sig, &sa, nullptr);
}

struct PortChoice {
  std::uint32_t Number = 0;
  bool IsAdapter = false;
  std::string Name;  // a device path as typed, else "COM<n>" / "QZ-Debugger"
};

// "7", "COM7", "hid", or a device path (optionally ",adapter").
bool ResolvePort(const std::string& word, const std::vector<ScannedPort>& table,
                 std::set<std::uint32_t>& used, PortChoice& out, std::string& error) {
  if (word == "hid" || word == "HID") {
    out = {kHidPort, true, PortDisplayName(kHidPort)};
    return true;
  }
  std::string digits = word;
  if (digits.size() > 3 && EqualsNoCase(digits.substr(0, 3), "COM")) digits = digits.substr(3);
  if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) {
    if (digits.size() > 4) {
      error = "no such port: " + word;
      return false;
    }
    const auto n = static_cast<std::uint32_t>(std::stoul(digits));
    for (const auto& p : table) {
      if (p.Entry.Port == n) {
        out = {n, p.Entry.IsAdapter != 0, PortDisplayName(n)};
        return true;
      }
    }
    error = Format("COM%u is not attached (see 'qzisp-cli ports')", n);
    return false;
  }
  if (word.empty() || word[0] != '/') {
    error = "not a port: \"" + word + "\" (give 7, COM7, hid or a device path)";
    return false;
  }
  std::string path = word;
  bool adapter = false;
  if (auto comma = path.rfind(','); comma != std::string::npos) {
    adapter = EqualsNoCase(path.substr(comma + 1), "adapter");
    path.resize(comma);
  }
  for (const auto& p : table) {
    if (p.DeviceNode == path) {
      out = {p.Entry.Port, p.Entry.IsAdapter != 0 || adapter, path};
      return true;
    }
  }
  // A device the scan does not know: give it a number of its own for this
  // run, the same one each time it is named.
  auto entries = PortMap::Instance().Entries();
  for (const auto& e : entries) {
    if (e.DevicePath == path) {
      out = {e.Port, e.IsAdapter || adapter, path};
      return true;
    }
  }
  std::uint32_t n = 1;
  while (used.count(n)) ++n;
  used.insert(n);
  entries.push_back({n, path, adapter});
  PortMap::Instance().Set(entries);
  out = {n, adapter, path};
  return true;
}

// A port's log file: a device path's slashes would name directories.
std::string LogFileName(std::string name) {
  if (!name.empty() && name[0] == '/') name.erase(0, 1);
  for (char& c : name)
    if (c == '/') c = '_';
  return name + ".log";
}

bool ParseInt(const std::string& text, long min, long max, long& out) {
  long v = 0;
  if (!ParseWholeLong(text, v) || v < min || v > max) return false;
  out = v;
  return true;
}

// What both commands share: the document as the program would have it, the
// ports, and simulated chips when asked.
struct Session {
  CQZISPDoc doc;
  ConsolePrompt prompt;
  std::unique_ptr<Profile> profile;
  // Simulated chips program numbers of their own: the serial numbers they
  // advance must not move the real line's.
  std::unique_ptr<sim::ThrowAwayProfile> simProfile;
  bool sharedProfile = false;  // --profile: simulated runs use it as it is
  sim::SimFleet fleet;
  std::vector<PortChoice> ports;
  std::vector<std::string> names;
  // The series flags given (--sn, --sn-step, --id, --id-step).
  std::vector<std::string> seriesFlags;
  // --erase-pages / --burn-pages, applied after every load of the file.
  std::optional<std::string> erasePages, burnPages;

  ~Session() { fleet.Stop(); }
};

// A step as the settings line shows it: 0 is a fixed value, not a series.
std::string StepText(std::int32_t step) {
  return step == 0 ? "0 (fixed, no series)" : std::to_string(step);
}

int ApplyPageLists(CQZISPDoc& doc, const std::optional<std::string>& erase,
                   const std::optional<std::string>& burn);

// Loads the profile's settings and the model, then the overrides.
int PrepareSession(Session& s, Args& args, bool needFile, std::string& file,
                   bool watchFile = false) {
  auto model = args.Option("model");
  auto lang = args.Option("lang");
  auto sim = args.Option("sim");
  const std::vector<std::string> portWords = args.Options("port");

  // The profile of this run; with --sim too, so that simulated stations can
  // share one series as real ones do.
  if (auto profilePath = args.Option("profile")) {
    std::error_code ec;
    const std::string absolute =
        std::filesystem::absolute(*profilePath, ec).lexically_normal().string();
    ::setenv("QZISP_PROFILE", absolute.c_str(), 1);
    s.sharedProfile = true;
  }
  long simCount = 0;
  if (sim && !ParseInt(*sim, 1, 40, simCount)) {
    Error("--sim takes a number of chips from 1 to 40");
    return kExitUsage;
  }
  if (simCount > 0 && !portWords.empty()) {
    Error("give either --port or --sim, not both");
    return kExitUsage;
  }
  if (simCount == 0 && portWords.empty()) {
    Error("no port: give --port P (several times for several adapters) or --sim N");
    return kExitUsage;
  }
  if (simCount > 0 && !s.sharedProfile) {
    // From here on a signal must not end the program before the throw-away
    // profile is removed again.
    CatchInterrupts();
    s.simProfile = std::make_unique<sim::ThrowAwayProfile>();
    std::string error;
    if (!s.simProfile->Create(error)) return Error(error), kExitFailed;
    s.profile = std::make_unique<Profile>(s.simProfile->Path());
  } else {
    s.profile = std::make_unique<Profile>();
  }
  Profile& profile = *s.profile;

  if (!SetUpDocument(s.doc, s.prompt, profile, model, lang, true)) return kExitUsage;

  // Overrides for this run. They are applied again after a project is
  // opened: a flag given with a project wins over it, or is refused where it
  // contradicts what the project requires.
  long v;
  std::optional<long> isp;
  if (auto text = args.Option("isp")) {
    if (!ParseInt(*text, 1, 2, v)) return Error("--isp takes 1 or 2"), kExitUsage;
    isp = v;
  }
  auto vol = args.Option("vol");
  if (vol && *vol != "5.0" && *vol != "3.3") return Error("--vol takes 5.0 or 3.3"), kExitUsage;
  const auto optionSwitch = args.Switch("option"), repeatSwitch = args.Switch("repeat"),
             keepPowerSwitch = args.Switch("keep-power"), clearLogSwitch = args.Switch("clear-log");
  std::optional<long> interval, offOnTime;
  if (auto i = args.Option("interval")) {
    if (!ParseInt(*i, 0, 3600, v))
      return Error("--interval takes seconds, 0 to 3600, not \"" + *i + "\""), kExitUsage;
    interval = v;
  }
  if (auto t = args.Option("off-on-time")) {
    if (!ParseInt(*t, 0, kMaxOffOnTimeMs, v))
      return Error(Format("--off-on-time takes milliseconds, 0 to %d, not \"%s\"",
                          static_cast<int>(kMaxOffOnTimeMs), t->c_str())),
             kExitUsage;
    offOnTime = v;
  }
  struct SerialFlag {
    std::optional<std::string> text;
    std::uint8_t bytes[8] = {};
    std::optional<long> step;
  } serialFlags[2];
  for (int k = 0; k < 2; ++k) {
    const std::string which = k ? "id" : "sn";
    if ((serialFlags[k].text = args.Option(which)) &&
        !ParseSerialHex(*serialFlags[k].text, serialFlags[k].bytes))
      return Error("--" + which + " takes up to 16 hexadecimal digits"), kExitUsage;
    if (auto step = args.Option(which + "-step")) {
      if (!ParseInt(*step, kMinStep, kMaxStep, v))
        return Error(Format("--%s-step takes %d to %d", which.c_str(), kMinStep, kMaxStep)),
               kExitUsage;
      serialFlags[k].step = v;
    }
    if (serialFlags[k].text) s.seriesFlags.push_back("--" + which);
    if (serialFlags[k].step) s.seriesFlags.push_back("--" + which + "-step");
  }
  auto applyOverrides = [&] {
    if (isp) s.doc.SetProtocol(static_cast<int>(*isp));
    ProductionSettings production = s.doc.ProductionNow();
    if (vol) production.Vol = *vol == "3.3" ? 1 : 0;
    // Each profile switch can be turned either way for the run, so a script
    // never depends on what the profile happens to hold.
    if (optionSwitch) production.Option = *optionSwitch ? 1 : 0;
    if (repeatSwitch) production.ReDL = *repeatSwitch ? 1 : 0;
    if (keepPowerSwitch) production.PowerSupply = *keepPowerSwitch ? 1 : 0;
    if (clearLogSwitch) production.ClearLog = *clearLogSwitch ? 1 : 0;
    if (interval) production.ReDLTime = static_cast<std::int32_t>(*interval);
    if (offOnTime) production.OffOnTime = static_cast<std::int32_t>(*offOnTime);
    // --watch is the request itself: the profile's FileStatus does not veto it.
    if (watchFile) production.FileStatus = 1;
    s.doc.SetProduction(production);
    for (int k = 0; k < 2; ++k) {
      const bool id = k == 1;
      if (serialFlags[k].text) {
        s.doc.SetOptionBytes(id ? option::kId : option::kSerialNumber, serialFlags[k].bytes, 8);
        s.doc.SetSerialText(id, SerialHex(serialFlags[k].bytes));
      }
      if (serialFlags[k].step) s.doc.SetStep(id, static_cast<std::int32_t>(*serialFlags[k].step));
    }
  };
  applyOverrides();
  // SaveConfig decides whether the model's stored configuration (serial
  // numbers and steps included) is taken or its defaults: taken again under
  // the switch of this run, and the run's overrides over it.
  if (auto on = args.Switch("save-config")) {
    s.doc.SetSaveConfig(*on);
    s.doc.LoadConfiguration(profile, true);
    applyOverrides();
  }

  auto eeprom = args.Option("eeprom");
  if (auto pw = args.Option("password")) {
    if (pw->empty() || pw->size() > 8 ||
        pw->find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return Error("--password takes one to eight hexadecimal digits"), kExitUsage;
    s.prompt.answers.password = *pw;
  }
  // Without --password a protected project asks on the terminal, if there is
  // one; a script without a terminal is refused.
  s.prompt.answers.askOnTerminal = true;
  s.erasePages = args.Option("erase-pages");
  s.burnPages = args.Option("burn-pages");
  auto positional = args.Positional();
  // Every option is taken by now: a stray or repeated one is named before
  // the words left over are counted as files.
  if (auto problem = args.FirstProblem()) return Error(*problem), kExitUsage;
  if (needFile) {
    if (positional.empty()) return Error("give one firmware file"), kExitUsage;
    if (positional.size() > 1)
      return Error("give one firmware file, not \"" + positional[0] + "\" and \"" + positional[1] +
                   "\""),
             kExitUsage;
    std::error_code ec;
    file = std::filesystem::absolute(positional[0], ec).lexically_normal().string();
    // The core's messages say what went wrong; this says with which file.
    if (!s.doc.OpenImageFile(file)) return Error("cannot load " + file), kExitFailed;
    // A project brings its own model and protocol: a flag that says
    // otherwise is refused rather than dropped; every other flag wins.
    std::string projectModel;
    int projectIsp = 0;
    s.doc.Read([&](const DocumentData& d) {
      projectModel = d.ModelName;
      projectIsp = d.IspVersionSetting;
    });
    if (model && !EqualsNoCase(projectModel, *model))
      return Error(file + " is for model " + projectModel + "; --model " + *model +
                   " contradicts it"),
             kExitUsage;
    if (isp && projectIsp != *isp)
      return Error(Format("%s programs with ISP_V0%d; --isp %ld contradicts it", file.c_str(),
                          projectIsp, *isp)),
             kExitUsage;
    applyOverrides();
  } else if (!positional.empty()) {
    return Error("unexpected argument \"" + positional[0] + "\""), kExitUsage;
  }
  if (eeprom && !s.doc.ReadEepromFile(*eeprom))
    return Error("cannot load the EEPROM file " + *eeprom), kExitFailed;
  if (int rc = ApplyPageLists(s.doc, s.erasePages, s.burnPages)) return rc;

  if (simCount > 0) {
    std::string error;
    if (!sim::StartChipsFor(s.fleet, s.doc, static_cast<int>(simCount), error))
      return Error(error), kExitFailed;
    std::vector<std::uint32_t> numbers;
    for (long i = 0; i < simCount; ++i) numbers.push_back(static_cast<std::uint32_t>(101 + i));
    PortMap::Instance().Set(s.fleet.Entries(numbers));
    for (auto n : numbers) s.ports.push_back({n, true, PortDisplayName(n)});
  } else {
    auto table = ScanPorts(profile);
    std::set<std::uint32_t> used;
    for (const auto& p : table) used.insert(p.Entry.Port);
    for (const auto& w : portWords) {
      PortChoice c;
      std::string error;
      if (!ResolvePort(w, table, used, c, error)) return Error(error), kExitUsage;
      // Two tasks on one port would fight over it; refused before either starts.
      for (const auto& p : s.ports)
        if (p.Number == c.Number)
          return Error("the same port twice: \"" + p.Name + "\" and \"" + w + "\""), kExitUsage;
      s.ports.push_back(c);
    }
  }
  for (const auto& p : s.ports) s.names.push_back(p.Name);
  return kExitOk;
}

// --erase-pages / --burn-pages over the maps the open computed. Checked
// here, before any chip is touched: a partial erase can name pages 0-31
// only (sector numbers are one byte), so a list reaching beyond that must
// be every page of the chip.
int ApplyPageLists(CQZISPDoc& doc, const std::optional<std::string>& erase,
                   const std::optional<std::string>& burn) {
  unsigned romPages = 0, codePages = 0;
  doc.Read([&](const DocumentData& d) {
    romPages = static_cast<unsigned>((d.RomSize + kPageSize - 1) / kPageSize);
    codePages = static_cast<unsigned>((d.CodeLength + kPageSize - 1) / kPageSize);
  });
  for (const bool isErase : {true, false}) {
    const auto& list = isErase ? erase : burn;
    if (!list) continue;
    std::uint8_t map[8];
    std::string error;
    const char* flag = isErase ? "--erase-pages" : "--burn-pages";
    if (!ParsePageList(*list, romPages, codePages, map, error))
      return Error(std::string(flag) + ": " + error), kExitUsage;
    if (isErase) {
      unsigned count = 0, highest = 0;
      for (unsigned p = 0; p < kPageCount; ++p)
        if (PageBit(map, p)) ++count, highest = p;
      if (count != romPages && count > 0 && highest > 31)
        return Error(Format("--erase-pages: a partial erase can name pages 0-31 only, not %u (give "
                            "all to erase the "
                            "whole chip)",
                            highest)),
               kExitUsage;
    }
    doc.SetPageMap(isErase, map);
  }
  return kExitOk;
}

// A JSON string: quotes, backslashes and control characters escaped, bytes
// that are not UTF-8 (a file name may hold any) replaced, so that every line
// parses.
std::string JsonText(const std::string& in) {
  std::string out = "\"";
  for (size_t i = 0; i < in.size();) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      out += Format("\\u%04x", c);
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      const size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
      bool ok = n != 0 && i + n <= in.size();
      for (size_t k = 1; ok && k < n; ++k)
        ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
      if (ok) {
        out.append(in, i, n);
        i += n;
      } else {
        out += "\\ufffd";
        ++i;
      }
    }
  }
  return out + "\"";
}

// One finished cycle as a JSON object: the production record's fields.
// The version of the objects --json writes; it changes when a field changes
// its meaning or goes, not when one is added.
constexpr int kJsonSchema = 2;

std::string CycleJson(const CycleRecord& r) {
  if (r.Interrupted)
    return Format(
        "{\"type\":\"lost\",\"time\":%s,\"port\":%s,\"model\":%s,\"serial_number\":%s,"
        "\"id\":%s,\"code\":\"lost\",\"reason\":%s}",
        JsonText(r.Time).c_str(), JsonText(r.Port).c_str(), JsonText(r.Model).c_str(),
        JsonText(r.SerialNumber).c_str(), JsonText(r.Id).c_str(), JsonText(r.Message).c_str());
  const char* result = r.Success ? "pass" : r.Stopped ? "stopped" : "fail";
  return Format(
      "{\"type\":\"cycle\",\"time\":%s,\"port\":%s,\"model\":%s,\"firmware\":%s,\"code_crc16\":"
      "\"0x%04X\","
      "\"sha256\":%s,\"serial_number\":%s,\"id\":%s,\"result\":\"%s\",\"code\":%s,"
      "\"message\":%s,\"seconds\":%.2f,\"station\":%s,\"host\":%s,\"operator\":%s,"
      "\"version\":%s,\"lot\":%s,\"record_id\":%s}",
      JsonText(r.Time).c_str(), JsonText(r.Port).c_str(), JsonText(r.Model).c_str(),
      JsonText(r.Firmware).c_str(), r.CodeCrc, JsonText(r.Sha256).c_str(),
      JsonText(r.SerialNumber).c_str(), JsonText(r.Id).c_str(), result, JsonText(r.Code).c_str(),
      JsonText(r.Message).c_str(), r.Seconds, JsonText(r.Origin.Station).c_str(),
      JsonText(r.Origin.Host).c_str(), JsonText(r.Origin.Operator).c_str(),
      JsonText(r.Origin.Version).c_str(), JsonText(r.Origin.Lot).c_str(),
      JsonText(r.RecordId).c_str());
}

// Every simulated chip holds the image, the code CRC and a serial number of
// its own.
bool CheckSimulatedChips(Session& s, std::FILE* out) {
  bool ok = true;
  std::set<std::string> serials;
  const std::uint16_t crc = Crc16(0, s.doc.CodeImage, s.doc.RomSize);
  std::fprintf(out, "simulated chips:\n");
  for (size_t i = 0; i < s.fleet.Size(); ++i) {
    const sim::ChipMemory memory = s.fleet.At(i).Memory();
    bool code = memory.Code.size() >= s.doc.RomSize;
    for (unsigned page = 0; code && page < kPageCount; ++page) {
      if (!PageBit(s.doc.BurnPages, page)) continue;
      code = std::memcmp(memory.Code.data() + page * kPageSize, s.doc.CodeImage + page * kPageSize,
                         kPageSize) == 0;
    }
    // Which pages hold anything but the erased state: exactly the burned
    // ones with data, on a chip that started blank.
    std::uint8_t written[8] = {};
    for (unsigned page = 0; page < kPageCount && (page + 1) * kPageSize <= memory.Code.size();
         ++page) {
      const auto* at = memory.Code.data() + page * kPageSize;
      if (std::any_of(at, at + kPageSize, [](std::uint8_t b) { return b != 0xFF; }))
        written[page / 8] |= static_cast<std::uint8_t>(1u << (page % 8));
    }
    std::string sn;
    for (int b = 7; b >= 0; --b)
      sn += Format("%02X", memory.Option[option::kSerialNumber + static_cast<size_t>(b)]);
    const unsigned chipCrc = option::CodeCrc(memory.Option.data());
    const bool optionOn = s.doc.Production.Option != 0;
    // With a step of 0 every chip is meant to get the same number.
    const bool unique = !optionOn || s.doc.SnStep == 0 || serials.insert(sn).second;
    // The first generation's option requests carry no code CRC: such a chip
    // has none to compare.
    const bool crcStored = optionOn && s.doc.IspVersionSetting != 1;
    const bool crcOk = !crcStored || chipCrc == crc;
    const std::string crcText = crcStored
                                    ? Format("CRC16 0x%04X %s", chipCrc, crcOk ? "ok" : "WRONG")
                                    : std::string("CRC16 not stored");
    std::fprintf(out, "  %-8s code %s  SN %s%s  %s  pages written %s\n", s.names[i].c_str(),
                 code ? "matches" : "DIFFERS", sn.c_str(), unique ? "" : " (DUPLICATE)",
                 crcText.c_str(), FormatPageList(written).c_str());
    ok = ok && code && unique && crcOk;
  }
  return ok;
}

}  // namespace

int Program(int argc, char** argv, int first) {
  static const char* kUsage =
      "qzisp-cli program FILE (--port P [--port P ...] | --sim N) [options]";
  Args args(argc, argv, first);
  if (args.Flag("help")) {
    std::cout << "usage: " << kUsage << R"(

Programs chips with FILE (.hex, .bin or a project) through every port at once,
running the same cycle and writing the same log lines as the desktop program.
Settings come from the profile (Verify, RecordFile and LogFolder in [Settings]
give the defaults of --verify, --record and --log); these options override
them for the run, each switch both ways whatever the profile holds:
  --port P         7, COM7, hid (the USB HID adapter) or a device path such as
                   /dev/ttyACM0 (append ,adapter for a programmer adapter);
                   each port at most once
  --sim N          N simulated chips instead of ports (a throw-away copy of the
                   profile keeps their serial numbers apart from the real ones)
  --profile FILE   the profile for this run, used as it is even with --sim
  --model M        the chip model          --isp 1|2     protocol generation
  --vol 5.0|3.3    target supply
  --option / --no-option          program the option area (serial number,
                                  ID, code CRC) or leave it alone
  --repeat / --no-repeat          cycle until interrupted, or once
  --interval S                    pause between repeated cycles (0-3600 s)
  --keep-power / --no-keep-power  keep the supply on after a cycle
  --clear-log / --no-clear-log    clear a port's log before each cycle
  --off-on-time MS                supply-off time of a power cycle (0-10000)
  --save-config / --no-save-config  take the model's stored configuration
                   (serial numbers, steps, options) or its defaults
  --sn HEX16 / --id HEX16        first serial number / ID
  --sn-step N / --id-step N      per-chip steps (-65535..65535)
  --password HEX   the password of a protected project (1-8 hex digits);
                   without it a terminal is asked, without echo
  --erase-pages LIST / --burn-pages LIST
                   the pages (1 KiB each) to erase / to program: numbers and
                   ranges such as 0-5,9, or all (every page of the chip), or
                   used (the pages holding code); a partial erase can name
                   pages 0-31 only
  --eeprom FILE    EEPROM data to program (.hex or .bin)
  --verify / --no-verify  read the programmed pages back and compare; a
                   chip that cannot read back (ISP_V01, no read command) fails
  --allow-empty    program even an image without any data (a blank chip);
                   otherwise such a file is refused with "no code loaded"
  --record F.csv   append one line per finished cycle to a production record
                   (--no-record: none, whatever the profile's RecordFile says);
                   rows a crash kept from it are added at the next start
  --lot NAME       the production lot each record row names (default: the
                   profile's [Settings] Lot)
  --log DIR        keep each port's log in DIR/<port>.log (--no-log: none)
  --watch          after the first batch, program again whenever FILE changes
  --lang zh|en     language of the log lines
  --line URL       take serial numbers from the production line database
  --series NAME    ... its series (default: the profile's [Line] Series)
  --station NAME   ... this station's name (default: [Line] Station, else
                   the host name)
  --json           stdout carries JSON only, one object per line, each
                   written after the record row it describes: for every
                   finished cycle {"type":"cycle", time (ISO 8601 with its
                   UTC offset), port, model, firmware, code_crc16, sha256,
                   serial_number, id, result (pass, fail, stopped), code,
                   message, seconds, station, host, operator, version, lot,
                   record_id}; for every number found lost {"type":"lost",
                   time, port, model, serial_number, id, code, reason}; then
                   {"type":"summary", schema, programmed, failed, stopped,
                   ports, seconds, ok}; everything else goes to stderr
  --quiet          print one line per chip that did not pass (port, result,
                   code, message) and the summary line
The run starts with one "settings:" line naming what it does (model,
protocol, supply, pages, option, serial numbers and steps, repeat, power,
verify, record). On a terminal each port shows a progress row, cut to the
terminal's width; ports beyond its height are summed up in one line. Without
a terminal the log lines are printed with their port. A port that programmed
no chip counts as failed; a cycle ended by Ctrl-C counts as stopped. A
record line or log line that cannot be written ends the run; the record and
the log folder are checked before any chip is touched, and a record or log
that is not a regular file (a FIFO, a device) is refused. Exit status 0 only
when every chip succeeded, 1 when one failed or a record could not be kept,
2 for a usage error, 130 when the run was ended from outside (Ctrl-C,
SIGTERM, SIGHUP, a closed output): the chips in hand are finished or
stopped, their adapters powered off, and every record line is written.
)";
    return kExitOk;
  }
  const std::optional<bool> verifySwitch = args.Switch("verify");
  const bool noRecord = args.Flag("no-record");
  const bool noLog = args.Flag("no-log");
  const bool watch = args.Flag("watch");
  const bool allowEmpty = args.Flag("allow-empty");
  const bool json = args.Flag("json");
  const bool quiet = args.Flag("quiet");
  auto recordPath = args.Option("record");
  auto lot = args.Option("lot");
  auto logDir = args.Option("log");
  auto lineUrl = args.Option("line");
  auto lineSeries = args.Option("series");
  auto lineStation = args.Option("station");
  Session s;
  std::string file;
  if (int rc = PrepareSession(s, args, true, file, watch)) return rc;
  if (json && quiet) return Error("--json and --quiet together: give one"), kExitUsage;
  if (noRecord && recordPath) return Error("--record and --no-record together"), kExitUsage;
  if (noLog && logDir) return Error("--log and --no-log together"), kExitUsage;
  // The desktop program's settings are the defaults: the same profile keys.
  RunOutputs outputs = RunOutputs::FromProfile(*s.profile);
  if (verifySwitch) outputs.Verify = *verifySwitch;
  if (recordPath) outputs.RecordPath = *recordPath;
  if (lot) outputs.Lot = *lot;
  if (noRecord) outputs.RecordPath.clear();
  if (logDir) outputs.LogFolder = *logDir;
  if (noLog) outputs.LogFolder.clear();
  // With --json stdout carries JSON only; what people read goes to stderr.
  std::FILE* info = json ? stderr : stdout;
  if (auto unknown = args.Unknown(); !unknown.empty())
    return Error("unknown option " + unknown.front()), kExitUsage;

  if (!allowEmpty &&
      UsedLength(s.doc.CodeImage, std::min<std::size_t>(s.doc.RomSize, kCodeImageSize)) == 0 &&
      s.doc.EepromDataLength == 0) {
    return Error(Format("%s: %s (--allow-empty programs it all the same)", file.c_str(),
                        MessagesFor(s.doc.LangId)[kMsgNoCodeLoaded])),
           kExitFailed;
  }

  ProductionRun run;
  {
    std::string path, error;
    switch (run.SetOutputs(outputs, true, path, error)) {
      case ProductionRun::OutputsFault::None:
        break;
      case ProductionRun::OutputsFault::LogFolderCannotCreate:
        return Error("cannot create the log folder " + path + ": " + error), kExitFailed;
      default:
        return Error("cannot open the record " + path + ": " + error), kExitFailed;
    }
  }

  // The series store of this run, chosen once: the line database when the
  // profile's [Line] section or the options name one, else the profile's own.
  LineConfig line = LineConfig::FromProfile(*s.profile);
  if (lineUrl) line.Database = *lineUrl;
  if (lineSeries) line.Series = *lineSeries;
  if (lineStation) line.Station = *lineStation;
  if (line.InUse() && line.Series.empty())
    return Error("the line database needs a series: --series NAME or [Line] Series"), kExitUsage;
  if (line.InUse() && !s.seriesFlags.empty())
    return Error(s.seriesFlags.front() +
                 " cannot change a line's series: the line database holds it for every station "
                 "(change it with 'qzisp-cli line')"),
           kExitUsage;
  {
    std::string error;
    if (!run.Open(s.profile->Path(), line, error)) return Error(error), kExitFailed;
    // Reached before any chip is touched: a store that cannot be reached
    // programs nothing. The run's starts and steps go to the series under
    // its rules; the settings line shows the series as it goes on.
    StartOutcome outcome;
    if (!ProposeToSeries(s.doc, run.Store(), outcome, error)) return Error(error), kExitFailed;
    if (!outcome.Notice.empty())
      std::fprintf(info, "%s\n",
                   (s.doc.LangId == kLangChinese ? outcome.NoticeZh : outcome.Notice).c_str());
    if (!FollowSeries(s.doc, run.Store(), error)) return Error(error), kExitFailed;
    if (line.InUse())
      std::fprintf(
          info, "%s\n",
          EscapeControls(Format("line database %s, series %s, station %s: next SN %s",
                                RedactDatabaseUrl(line.Database).c_str(), line.Series.c_str(),
                                (line.Station.empty() ? HostName() : line.Station).c_str(),
                                SerialHex(s.doc.OptionImage + option::kSerialNumber).c_str()))
              .c_str());
  }

  // What this run does, in one line, so that its log says what was run
  // whatever the profile held.
  {
    std::string line_;
    s.doc.Read([&](const DocumentData& d) {
      const ProductionSettings& p = d.Production;
      line_ = Format(
          "settings: model %s, ISP_V0%d, %s V, erase pages %s, burn pages %s, option %s, SN %s "
          "step %s, "
          "ID %s step %s, repeat %s, keep-power %s, clear-log %s, off-on-time %d ms, save-config "
          "%s, "
          "verify %s, record %s",
          d.ModelName.c_str(), static_cast<int>(d.IspVersionSetting), p.Vol == 1 ? "3.3" : "5.0",
          FormatPageList(d.ErasePages).c_str(), FormatPageList(d.BurnPages).c_str(),
          p.Option ? "on" : "off", SerialHex(d.OptionImage + option::kSerialNumber).c_str(),
          StepText(d.SnStep).c_str(), SerialHex(d.OptionImage + option::kId).c_str(),
          StepText(d.IdStep).c_str(),
          p.ReDL ? Format("on (every %d s)", static_cast<int>(p.ReDLTime)).c_str() : "off",
          p.PowerSupply ? "on" : "off", p.ClearLog ? "on" : "off", static_cast<int>(p.OffOnTime),
          d.SaveConfig ? "on" : "off", outputs.Verify ? "on" : "off",
          outputs.RecordPath.empty() ? "none" : outputs.RecordPath.c_str());
    });
    if (!quiet) std::fprintf(info, "%s\n", EscapeControls(line_, true).c_str());
    std::fflush(info);
  }

  ConsoleBoard board(!json && !quiet && ::isatty(STDOUT_FILENO) != 0);
  std::mutex jsonMutex;
  std::vector<std::unique_ptr<ConsoleSink>> sinks;
  std::vector<std::unique_ptr<ProgrammingTask>> tasks;
  WorkPanel panel(s.doc, s.prompt);
  // A reload by --watch computes the page maps afresh: the operator's page
  // lists are put back over them before every batch, or refuse it.
  panel.beforeStart = [&s] { return ApplyPageLists(s.doc, s.erasePages, s.burnPages) == kExitOk; };
  for (size_t i = 0; i < s.ports.size(); ++i) {
    sinks.push_back(
        std::make_unique<ConsoleSink>(board, s.names[i], !board.Terminal() && !json && !quiet));
    if (const std::string log = run.LogPath(LogFileName(s.names[i]));
        !log.empty() && !sinks.back()->KeepLog(log))
      return Error("cannot write the log " + log + ": " + OpenErrorText(errno)), kExitFailed;
    board.Add(sinks.back().get());
    tasks.push_back(
        std::make_unique<ProgrammingTask>(s.doc, *sinks.back(), static_cast<unsigned>(i)));
    ProgrammingTask& t = *tasks.back();
    t.SetPort(s.ports[i].Number, s.ports[i].IsAdapter);
    t.SetPortName(s.ports[i].Name);
    t.SetAllowEmpty(allowEmpty);
    run.Configure(t, s.profile.get());
    if (json)
      t.SetCycleObserver([&jsonMutex](const CycleRecord& r) {
        std::lock_guard lock(jsonMutex);
        std::printf("%s\n", CycleJson(r).c_str());
        std::fflush(stdout);
      });
    else if (quiet)
      // One line for each chip that did not pass, and each number found lost.
      t.SetCycleObserver([&jsonMutex](const CycleRecord& r) {
        if (r.Success) return;
        std::lock_guard lock(jsonMutex);
        const char* result = r.Interrupted ? "lost" : r.Stopped ? "stopped" : "fail";
        const std::string sn = r.SerialNumber.empty() ? "" : " SN " + r.SerialNumber;
        std::printf("%s\n", EscapeControls(Format("%s %s %s%s: %s", r.Port.c_str(), result,
                                                  r.Code.c_str(), sn.c_str(), r.Message.c_str()))
                                .c_str());
        std::fflush(stdout);
      });
    panel.AddTask(&t);
    panel.Rows().back().HasPort = true;
    panel.Rows().back().Selected = true;
  }

  CatchInterrupts();
  const auto start = std::chrono::steady_clock::now();
  panel.DownloadAll();
  // The main thread watches for Ctrl-C (and the file) while the workers run:
  // a stop is passed on within a tick, whatever the file watch's pace.
  bool outputLost = false;
  auto nextWatch = std::chrono::steady_clock::now();
  for (;;) {
    bool busy = false;
    for (auto& t : tasks) busy |= t->Busy();
    // A record or log that cannot be written ends the whole run.
    for (auto& t : tasks) outputLost |= t->OutputFailed();
    if (outputLost) {
      for (auto& t : tasks) t->RequestStop();
      if (!busy) break;
    } else if (g_interrupted.load()) {
      for (auto& t : tasks) t->RequestStop();
      if (!busy) break;
    } else if (!busy && !watch) {
      break;
    } else if (watch && std::chrono::steady_clock::now() >= nextWatch) {
      panel.WatchFile();
      nextWatch = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    }
    board.Tick();
    // A task is idle just after its row shows the end: while every row
    // shows its end, the next look comes at once.
    board.Pause(std::chrono::milliseconds(busy && board.NoneRunning() ? 1 : 50));
  }
  for (auto& t : tasks) t->Join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  board.Close();
  unsigned passed = 0, failed = 0, stopped = 0;
  bool everyPortPassed = true;
  for (size_t i = 0; i < tasks.size(); ++i) {
    const unsigned ok = tasks[i]->SuccessCount(), halted = tasks[i]->StoppedCount();
    // A cycle whose port could not be opened, at whatever cycle of the run,
    // is a failure; so is a port that never got as far as a chip (its start
    // was refused).
    unsigned bad = tasks[i]->FailureCount() + tasks[i]->ConnectFailureCount();
    if (ok + bad + halted == 0) bad = 1;
    passed += ok;
    failed += bad;
    stopped += halted;
    const bool short_ = bad != 0 || halted != 0 || ok == 0;
    if (short_) everyPortPassed = false;
    if (!quiet)
      std::fprintf(info, "%-12s %u programmed, %u failed%s%s%s\n", s.names[i].c_str(), ok, bad,
                   halted ? Format(", %u stopped", halted).c_str() : "",
                   short_ ? "  last message: " : "", short_ ? tasks[i]->LastMessage().c_str() : "");
  }
  if (!json)
    std::printf("summary: %u chips programmed, %u failed%s, on %zu ports in %.1f s\n", passed,
                failed, stopped ? Format(", %u stopped", stopped).c_str() : "", tasks.size(),
                seconds);
  if (outputLost) {
    for (auto& t : tasks)
      if (t->OutputFailed()) Error(t->LastMessage());
  }
  bool simOk = true;
  if (s.fleet.Size() > 0) simOk = CheckSimulatedChips(s, quiet ? stderr : info);
  if (json)
    std::printf(
        "{\"type\":\"summary\",\"schema\":%d,\"programmed\":%u,\"failed\":%u,\"stopped\":%u,"
        "\"ports\":%zu,\"seconds\":%.1f,\"ok\":%s}\n",
        kJsonSchema, passed, failed, stopped, tasks.size(), seconds,
        everyPortPassed && simOk ? "true" : "false");
  std::fflush(stdout);
  if (g_interrupted.load()) {
    std::fprintf(
        stderr,
        "qzisp-cli: interrupted; the chips in hand were finished or stopped and recorded\n");
    return kExitInterrupted;
  }
  return everyPortPassed && simOk ? kExitOk : kExitFailed;
}

int Read(int argc, char** argv, int first) {
  static const char* kUsage =
      "qzisp-cli read code|option|eeprom (--port P | --sim 1) [-o FILE.bin|FILE.hex]";
  Args args(argc, argv, first);
  if (args.Flag("help")) {
    std::cout << "usage: " << kUsage << R"(

Reads a chip back as the work panel's read buttons do: connects, shakes hands,
checks the model, reads, and prints the dump (the option dump shows the
protection words 4D 27 B1 0C / 4D 27 B1 0D as 55 55 55 55 / AA AA AA AA).
The code read covers the code area and the 4 KiB after it.
  -o FILE   save what was read: raw bytes when FILE contains .bin, the
            program's HEX layout when it contains .hex
  --model M, --isp 1|2, --vol 5.0|3.3, --lang zh|en as for 'program'.
)";
    return kExitOk;
  }
  // -o FILE is taken first, wherever it stands; the kind is then the one
  // word left that is not an option.
  std::optional<std::string> output;
  std::vector<char*> rest;
  for (int i = first; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "-o" || word == "--output") {
      if (i + 1 >= argc) return Error(word + " needs a file"), kExitUsage;
      if (output) return Error(word + " given more than once"), kExitUsage;
      output = argv[++i];
    } else {
      rest.push_back(argv[i]);
    }
  }
  // The file is judged before the chip is touched: a read that cannot be
  // saved is not worth doing.
  bool hex = false;
  if (output) {
    hex = output->find(".hex") != std::string::npos;
    if (!hex && output->find(".bin") == std::string::npos)
      return Error("-o " + *output + ": the file name must contain .bin or .hex"), kExitUsage;
    std::error_code ec;
    const auto folder = std::filesystem::absolute(*output, ec).parent_path();
    if (!std::filesystem::is_directory(folder, ec))
      return Error("-o " + *output + ": no such folder " + folder.string()), kExitFailed;
    if (::access(folder.c_str(), W_OK) != 0)
      return Error("-o " + *output + ": cannot write in " + folder.string() + ": " +
                   std::strerror(errno)),
             kExitFailed;
  }
  std::string what;
  {
    Args probe(static_cast<int>(rest.size()), rest.data(), 0);
    for (const auto& w :
         {"model", "isp", "vol", "lang", "sim", "port", "profile", "sn", "id", "sn-step", "id-step",
          "eeprom", "password", "erase-pages", "burn-pages", "interval", "off-on-time"})
      while (probe.Option(w)) {
      }
    auto words = probe.Positional();
    if (words.empty())
      return Error(std::string("read what? code, option or eeprom\nusage: ") + kUsage), kExitUsage;
    what = words[0];
  }
  ReadBackKind kind;
  if (what == "code")
    kind = ReadBackKind::Code;
  else if (what == "option")
    kind = ReadBackKind::Option;
  else if (what == "eeprom")
    kind = ReadBackKind::Eeprom;
  else
    return Error("read what? code, option or eeprom, not \"" + what + "\""), kExitUsage;
  for (auto it = rest.begin(); it != rest.end(); ++it)
    if (what == *it) {
      rest.erase(it);
      break;
    }
  Args remaining(static_cast<int>(rest.size()), rest.data(), 0);
  Session s;
  std::string file;
  if (int rc = PrepareSession(s, remaining, false, file)) return rc;
  if (auto unknown = remaining.Unknown(); !unknown.empty())
    return Error("unknown option " + unknown.front()), kExitUsage;
  if (s.ports.size() != 1) return Error("read takes one port"), kExitUsage;

  ConsoleBoard board(false);
  ConsoleSink sink(board, s.names[0], true);
  board.Add(&sink);
  ProgrammingTask task(s.doc, sink, 0);
  task.SetPort(s.ports[0].Number, s.ports[0].IsAdapter);
  task.SetPortName(s.ports[0].Name);
  task.SetProfile(s.profile.get());
  CatchInterrupts();
  task.StartReadBack(kind);
  while (task.Busy()) {
    if (g_interrupted.load()) task.RequestStop();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  task.Join();
  if (!task.LastReadSucceeded()) return kExitFailed;
  if (!output) return kExitOk;

  if (kind == ReadBackKind::Code)
    return SaveReadCode(s.doc, *output, hex ? 2 : 1, s.prompt) ? kExitOk : kExitFailed;
  const std::uint8_t* data =
      kind == ReadBackKind::Option ? s.doc.ReadOptionBuffer : s.doc.ReadEepromBuffer;
  const std::size_t length = kind == ReadBackKind::Option ? sizeof s.doc.ReadOptionBuffer : 128;
  const std::string bytes =
      hex ? FormatHex(data, length) : std::string(reinterpret_cast<const char*>(data), length);
  if (!WriteFileAtomic(*output, bytes))
    return Error("cannot write " + *output + ": " + std::strerror(errno)), kExitFailed;
  return kExitOk;
}

}  // namespace qzisp::cli
