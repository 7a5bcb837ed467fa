// program and read: programming chips from the command line.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/console_sink.h"
#include "core/common/bytes.h"
#include "core/common/file_io.h"
#include "core/common/format.h"
#include "core/common/ini_text.h"
#include "core/common/paths.h"
#include "core/common/profile.h"
#include "core/common/string_table.h"
#include "core/common/crc16.h"
#include "core/image/hex_bin.h"
#include "core/image/qzisp_doc.h"
#include "sim/sim_fleet.h"
#include "sim/sim_session.h"
#include "core/transport/device_scan.h"
#include "core/transport/port_map.h"
#include "core/work/line_database.h"
#include "core/work/production_record.h"
#include "core/work/programming_task.h"
#include "core/work/task_messages.h"
#include "core/work/work_panel.h"

namespace qzisp::cli {
namespace {

std::atomic<int> g_interrupted{0};

void OnSignal(int) { g_interrupted.store(1); }

void CatchInterrupts() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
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

bool ParseHex16(const std::string& text, std::uint8_t* littleEndian8) {
  if (text.empty() || text.size() > 16 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return false;
  const std::string padded = std::string(16 - text.size(), '0') + text;
  for (int k = 0; k < 8; ++k) littleEndian8[7 - k] = static_cast<std::uint8_t>(std::stoul(padded.substr(2 * k, 2), nullptr, 16));
  return true;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool ParseInt(const std::string& text, long min, long max, long& out) {
  try {
    size_t used = 0;
    long v = std::stol(text, &used, 10);
    if (used != text.size() || v < min || v > max) return false;
    out = v;
    return true;
  } catch (...) {
    return false;
  }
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

  ~Session() { fleet.Stop(); }
};

// Loads the profile's settings and the model, then the overrides.
int PrepareSession(Session& s, Args& args, bool needFile, std::string& file) {
  auto model = args.Option("model");
  auto lang = args.Option("lang");
  auto sim = args.Option("sim");
  std::vector<std::string> portWords;
  while (auto p = args.Option("port")) portWords.push_back(*p);

  // The profile of this run; with --sim too, so that simulated stations can
  // share one series as real ones do.
  if (auto profilePath = args.Option("profile")) {
    std::error_code ec;
    const std::string absolute = std::filesystem::absolute(*profilePath, ec).lexically_normal().string();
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
    s.simProfile = std::make_unique<sim::ThrowAwayProfile>();
    std::string error;
    if (!s.simProfile->Create(error)) return Error(error), kExitFailed;
    s.profile = std::make_unique<Profile>(s.simProfile->Path());
  } else {
    s.profile = std::make_unique<Profile>();
  }
  Profile& profile = *s.profile;

  if (!SetUpDocument(s.doc, s.prompt, profile, model, lang, true)) return kExitUsage;

  // Overrides for this run.
  long v;
  if (auto isp = args.Option("isp")) {
    if (!ParseInt(*isp, 1, 2, v)) return Error("--isp takes 1 or 2"), kExitUsage;
    s.doc.SetProtocol(static_cast<int>(v));
  }
  ProductionSettings production = s.doc.ProductionNow();
  if (auto vol = args.Option("vol")) {
    if (*vol != "5.0" && *vol != "3.3") return Error("--vol takes 5.0 or 3.3"), kExitUsage;
    production.Vol = *vol == "3.3" ? 1 : 0;
  }
  if (args.Flag("no-option")) production.Option = 0;
  if (args.Flag("repeat")) production.ReDL = 1;
  if (auto i = args.Option("interval")) {
    if (!ParseInt(*i, 0, 3600, v)) return Error("--interval takes seconds, 0 to 3600"), kExitUsage;
    production.ReDLTime = static_cast<std::int32_t>(v);
  }
  if (args.Flag("keep-power")) production.PowerSupply = 1;
  s.doc.SetProduction(production);
  for (const char* which : {"sn", "id"}) {
    const bool id = which[0] == 'i';
    if (auto text = args.Option(which)) {
      std::uint8_t bytes[8];
      if (!ParseHex16(*text, bytes)) return Error(std::string("--") + which + " takes up to 16 hexadecimal digits"), kExitUsage;
      s.doc.SetOptionBytes(id ? option::kId : option::kSerialNumber, bytes, sizeof bytes);
      s.doc.SetSerialText(id, std::string(16 - text->size(), '0') + Upper(*text));
    }
    if (auto step = args.Option(std::string(which) + "-step")) {
      if (!ParseInt(*step, kMinStep, kMaxStep, v))
        return Error(Format("--%s-step takes %d to %d", which, kMinStep, kMaxStep)), kExitUsage;
      s.doc.SetStep(id, static_cast<std::int32_t>(v));
    }
  }

  auto eeprom = args.Option("eeprom");
  auto positional = args.Positional();
  if (needFile) {
    if (positional.size() != 1) return Error("give one firmware file"), kExitUsage;
    std::error_code ec;
    file = std::filesystem::absolute(positional[0], ec).lexically_normal().string();
    if (!s.doc.OpenImageFile(file)) return kExitFailed;
  } else if (!positional.empty()) {
    return Error("unexpected argument \"" + positional[0] + "\""), kExitUsage;
  }
  if (eeprom && !s.doc.ReadEepromFile(*eeprom)) return kExitFailed;

  if (simCount > 0) {
    std::string error;
    if (!sim::StartChipsFor(s.fleet, s.doc, static_cast<int>(simCount), error)) return Error(error), kExitFailed;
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

// Every simulated chip holds the image, the code CRC and a serial number of
// its own.
bool CheckSimulatedChips(Session& s) {
  bool ok = true;
  std::set<std::string> serials;
  const std::uint16_t crc = Crc16(0, s.doc.CodeImage, s.doc.RomSize);
  std::printf("simulated chips:\n");
  for (size_t i = 0; i < s.fleet.Size(); ++i) {
    const sim::ChipMemory memory = s.fleet.At(i).Memory();
    bool code = memory.Code.size() >= s.doc.RomSize;
    for (unsigned page = 0; code && page < kPageCount; ++page) {
      if (!PageBit(s.doc.BurnPages, page)) continue;
      code = std::memcmp(memory.Code.data() + page * kPageSize, s.doc.CodeImage + page * kPageSize, kPageSize) == 0;
    }
    std::string sn;
    for (int b = 7; b >= 0; --b) sn += Format("%02X", memory.Option[option::kSerialNumber + static_cast<size_t>(b)]);
    const unsigned chipCrc = option::CodeCrc(memory.Option.data());
    const bool optionOn = s.doc.Production.Option != 0;
    // With a step of 0 every chip is meant to get the same number.
    const bool unique = !optionOn || s.doc.SnStep == 0 || serials.insert(sn).second;
    // The first generation's option requests carry no code CRC: such a chip
    // has none to compare.
    const bool crcStored = optionOn && s.doc.IspVersionSetting != 1;
    const bool crcOk = !crcStored || chipCrc == crc;
    const std::string crcText = crcStored ? Format("CRC16 0x%04X %s", chipCrc, crcOk ? "ok" : "WRONG")
                                          : std::string("CRC16 not stored");
    std::printf("  %-8s code %s  SN %s%s  %s\n", s.names[i].c_str(), code ? "matches" : "DIFFERS", sn.c_str(),
                unique ? "" : " (DUPLICATE)", crcText.c_str());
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
them for the run:
  --port P         7, COM7, hid (the USB HID adapter) or a device path such as
                   /dev/ttyACM0 (append ,adapter for a programmer adapter);
                   each port at most once
  --sim N          N simulated chips instead of ports (a throw-away copy of the
                   profile keeps their serial numbers apart from the real ones)
  --profile FILE   the profile for this run, used as it is even with --sim
  --model M        the chip model          --isp 1|2     protocol generation
  --vol 5.0|3.3    target supply           --no-option   leave the option area
  --repeat         cycle until interrupted --interval S  pause between cycles
  --keep-power     keep the supply on after a cycle
  --sn HEX16 / --id HEX16        first serial number / ID
  --sn-step N / --id-step N      per-chip steps (-65535..65535)
  --eeprom FILE    EEPROM data to program (.hex or .bin)
  --verify         read the programmed pages back and compare; a chip that
                   cannot read back (ISP_V01, no read command) fails
  --allow-empty    program even an image without any data (a blank chip);
                   otherwise such a file is refused with "no code loaded"
  --record F.csv   append one line per finished cycle to a production record
  --log DIR        keep each port's log in DIR/<port>.log
  --watch          after the first batch, program again whenever FILE changes
  --lang zh|en     language of the log lines
  --line URL       take serial numbers from the production line database
  --series NAME    ... its series (default: the profile's [Line] Series)
  --station NAME   ... this station's name (default: [Line] Station, else
                   the host name)
On a terminal each port shows a progress row; otherwise the log lines are
printed with their port. A port that programmed no chip counts as failed; a
cycle ended by Ctrl-C counts as stopped. A record line or log line that
cannot be written ends the run. Exit status 0 only when every chip succeeded.
)";
    return kExitOk;
  }
  bool verify = args.Flag("verify");
  const bool watch = args.Flag("watch");
  const bool allowEmpty = args.Flag("allow-empty");
  auto recordPath = args.Option("record");
  auto logDir = args.Option("log");
  auto lineUrl = args.Option("line");
  auto lineSeries = args.Option("series");
  auto lineStation = args.Option("station");
  Session s;
  std::string file;
  if (int rc = PrepareSession(s, args, true, file)) return rc;
  // The desktop program's settings are the defaults: the same profile keys.
  if (!verify) verify = s.profile->GetInt("Settings", "Verify", 0) != 0;
  if (!recordPath)
    if (std::string p = s.profile->GetString("Settings", "RecordFile", ""); !p.empty()) recordPath = p;
  if (!logDir)
    if (std::string p = s.profile->GetString("Settings", "LogFolder", ""); !p.empty()) logDir = p;
  if (auto unknown = args.Unknown(); !unknown.empty()) return Error("unknown option " + unknown.front()), kExitUsage;

  if (!allowEmpty && UsedLength(s.doc.CodeImage, std::min<std::size_t>(s.doc.RomSize, kCodeImageSize)) == 0 &&
      s.doc.EepromDataLength == 0) {
    return Error(Format("%s: %s (--allow-empty programs it all the same)", file.c_str(),
                        MessagesFor(s.doc.LangId)[kMsgNoCodeLoaded])),
           kExitFailed;
  }

  ProductionRecord record;
  if (recordPath && !record.Open(*recordPath))
    return Error("cannot open the record " + *recordPath + ": " + std::strerror(errno)), kExitFailed;
  if (logDir) {
    std::error_code ec;
    std::filesystem::create_directories(*logDir, ec);
    if (ec) return Error("cannot create the log folder " + *logDir + ": " + ec.message()), kExitFailed;
  }

  // The line database when the profile's [Line] section or the options name
  // one; else the profile's own series.
  LineConfig line = LineConfig::FromProfile(*s.profile);
  if (lineUrl) line.Database = *lineUrl;
  if (lineSeries) line.Series = *lineSeries;
  if (lineStation) line.Station = *lineStation;
  std::unique_ptr<LineSerialSource> lineSource;
  if (line.InUse()) {
    if (line.Series.empty()) return Error("the line database needs a series: --series NAME or [Line] Series"), kExitUsage;
    lineSource = std::make_unique<LineSerialSource>(line);
    SerialPair next;
    std::string error;
    // Reached before any chip is touched: a line that cannot be reached
    // programs nothing.
    if (!lineSource->PeekNext(s.doc.ModelName, next, error)) return Error(error), kExitFailed;
    std::printf("line database %s, series %s, station %s: next SN %s\n",
                RedactDatabaseUrl(line.Database).c_str(), line.Series.c_str(), lineSource->Config().Station.c_str(),
                SerialHex(next.Sn).c_str());
  }

  ConsoleBoard board(::isatty(STDOUT_FILENO) != 0);
  std::vector<std::unique_ptr<ConsoleSink>> sinks;
  std::vector<std::unique_ptr<ProgrammingTask>> tasks;
  WorkPanel panel(s.doc, s.prompt);
  for (size_t i = 0; i < s.ports.size(); ++i) {
    sinks.push_back(std::make_unique<ConsoleSink>(board, s.names[i], !board.Terminal()));
    if (logDir && !sinks.back()->KeepLog(*logDir + "/" + LogFileName(s.names[i])))
      return Error("cannot write the log " + *logDir + "/" + LogFileName(s.names[i]) + ": " +
                   std::strerror(errno)),
             kExitFailed;
    board.Add(sinks.back().get());
    tasks.push_back(std::make_unique<ProgrammingTask>(s.doc, *sinks.back(), static_cast<unsigned>(i)));
    ProgrammingTask& t = *tasks.back();
    t.SetPort(s.ports[i].Number, s.ports[i].IsAdapter);
    t.SetPortName(s.ports[i].Name);
    t.SetVerify(verify);
    t.SetAllowEmpty(allowEmpty);
    t.SetProfile(s.profile.get());
    if (lineSource) t.SetSerialSource(lineSource.get());
    if (recordPath) t.SetRecord(&record);
    panel.AddTask(&t);
    panel.Rows().back().HasPort = true;
    panel.Rows().back().Selected = true;
  }

  CatchInterrupts();
  const auto start = std::chrono::steady_clock::now();
  panel.DownloadAll();
  // The main thread watches for Ctrl-C (and the file) while the workers run.
  bool outputLost = false;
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
    } else if (watch) {
      panel.WatchFile();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(watch ? 1000 : 50));
  }
  for (auto& t : tasks) t->Join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  board.Close();
  unsigned passed = 0, failed = 0, stopped = 0;
  bool everyPortPassed = true;
  for (size_t i = 0; i < tasks.size(); ++i) {
    const unsigned ok = tasks[i]->SuccessCount(), halted = tasks[i]->StoppedCount();
    unsigned bad = tasks[i]->FailureCount();
    // A port that never got as far as a chip (it could not be opened, or its
    // start was refused) programmed nothing: that is a failure too.
    if (ok + bad + halted == 0) bad = 1;
    passed += ok;
    failed += bad;
    stopped += halted;
    const bool short_ = bad != 0 || halted != 0 || ok == 0;
    if (short_) everyPortPassed = false;
    std::printf("%-12s %u programmed, %u failed%s%s%s\n", s.names[i].c_str(), ok, bad,
                halted ? Format(", %u stopped", halted).c_str() : "", short_ ? "  last message: " : "",
                short_ ? tasks[i]->LastMessage().c_str() : "");
  }
  std::printf("summary: %u chips programmed, %u failed%s, on %zu ports in %.1f s\n", passed, failed,
              stopped ? Format(", %u stopped", stopped).c_str() : "", tasks.size(), seconds);
  if (outputLost) {
    for (auto& t : tasks)
      if (t->OutputFailed()) Error(t->LastMessage());
  }
  bool simOk = true;
  if (s.fleet.Size() > 0) simOk = CheckSimulatedChips(s);
  std::fflush(stdout);
  return everyPortPassed && simOk ? kExitOk : kExitFailed;
}

int Read(int argc, char** argv, int first) {
  static const char* kUsage = "qzisp-cli read code|option|eeprom (--port P | --sim 1) [-o FILE.bin|FILE.hex]";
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
  auto words = args.Positional();
  if (words.empty()) return Error(std::string("usage: ") + kUsage), kExitUsage;
  const std::string what = words[0];
  ReadBackKind kind;
  if (what == "code") kind = ReadBackKind::Code;
  else if (what == "option") kind = ReadBackKind::Option;
  else if (what == "eeprom") kind = ReadBackKind::Eeprom;
  else return Error("read what? code, option or eeprom, not \"" + what + "\""), kExitUsage;
  // The kind and -o FILE are taken: what remains must be options only.
  std::optional<std::string> output;
  std::vector<char*> rest;
  bool kindSeen = false;
  for (int i = first; i < argc; ++i) {
    const std::string word = argv[i];
    if ((word == "-o" || word == "--output") && i + 1 < argc) {
      output = argv[++i];
    } else if (!kindSeen && word == what) {
      kindSeen = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  Args remaining(static_cast<int>(rest.size()), rest.data(), 0);
  Session s;
  std::string file;
  if (int rc = PrepareSession(s, remaining, false, file)) return rc;
  if (auto unknown = remaining.Unknown(); !unknown.empty()) return Error("unknown option " + unknown.front()), kExitUsage;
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

  const bool hex = output->find(".hex") != std::string::npos;
  if (!hex && output->find(".bin") == std::string::npos) return Error("-o FILE must contain .bin or .hex"), kExitUsage;
  if (kind == ReadBackKind::Code) return SaveReadCode(s.doc, *output, hex ? 2 : 1, s.prompt) ? kExitOk : kExitFailed;
  const std::uint8_t* data = kind == ReadBackKind::Option ? s.doc.ReadOptionBuffer : s.doc.ReadEepromBuffer;
  const std::size_t length = kind == ReadBackKind::Option ? sizeof s.doc.ReadOptionBuffer : 128;
  const std::string bytes = hex ? FormatHex(data, length) : std::string(reinterpret_cast<const char*>(data), length);
  if (!WriteFileAtomic(*output, bytes)) return Error("cannot write " + *output + ": " + std::strerror(errno)), kExitFailed;
  return kExitOk;
}

}  // namespace qzisp::cli
