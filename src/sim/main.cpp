// qzisp-sim: simulated programmer adapters with chips behind them, on
// pseudo-terminals, for running the program without hardware.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common/paths.h"
#include "core/common/profile.h"
#include "sim/sim_fleet.h"

namespace {

using namespace qzisp;
using namespace qzisp::sim;

// A printf format: its one %s takes kFaultHelp in PrintUsage, so any other percent sign added here
// would be read as a conversion.
constexpr char kUsage[] =
    "Usage: qzisp-sim --profile FILE [--count N] [--gen 1|2] [--model NAME]\n"
    "                 [--baud RATE] [--latency MS] [--jitter MS] [--usb]\n"
    "                 [--fault SPEC ...] [--dump-dir DIR]\n"
    "\n"
    "Runs simulated programmer adapters, each with a chip behind it, on\n"
    "pseudo-terminals. One line COM<n>=<pseudo-terminal>,adapter per chip is\n"
    "added to the \"Ports\" section of FILE (at the lowest numbers FILE does not\n"
    "use), so the program finds the chips as COM ports. Serves until\n"
    "interrupted (SIGINT, SIGTERM or SIGHUP), then removes its lines again.\n"
    "\n"
    "Options:\n"
    "  --profile FILE   the program's profile to list the ports in (required)\n"
    "  --count N        number of simulated chips, 1..64 (default 1)\n"
    "  --gen 1|2        boot code generation: 1 = ISP_V01, 2 = ISP_V02 (default 2)\n"
    "  --model NAME     model the chip reports (default QZ52R710T4); ISP_V01\n"
    "                   reports the [MCU] ID of MCU/NAME.dev beside the program\n"
    "                   (3 without one); its [ROM] Size sets the code size\n"
    "  --baud RATE      emulate the line at RATE baud, 10 bits per byte each way\n"
    "                   (default: bytes cross at once)\n"
    "  --latency MS     the adapter answers every frame MS milliseconds late\n"
    "                   (0 to 10000), as a USB serial adapter under load does\n"
    "  --jitter MS      and up to MS milliseconds more, at random per answer\n"
    "  --usb            answers leave on 1 ms boundaries, like a full-speed USB\n"
    "                   adapter's bulk endpoint\n"
    "  --fault SPEC     inject a fault into every chip; may be repeated:\n"
    "%s"
    "  --dump-dir DIR   on exit write each chip's memory to\n"
    "                   DIR/COM<n>-code.bin, -option.bin and -eeprom.bin\n"
    "  --help           this text\n"
    "  --version        print the version and end\n"
    "\n"
    "Exit status: 0 after a clean stop, 1 on a start-up error, 2 on bad usage.\n";

void PrintUsage(FILE* to) {
  std::fprintf(to, kUsage, kFaultHelp);
}

// The leading '-' is refused because strtoul would accept "-1" and wrap it to a huge value. *end
// catches trailing text: "64x" fails, and so does "0" when min is 1.
bool ParseUint(const std::string& text, unsigned long min, unsigned long max, unsigned long& out) {
  if (text.empty() || text[0] == '-') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  out = v;
  return true;
}

// Returns 2, the bad-usage exit status, so that main can return the call directly.
int Usage(const std::string& message) {
  std::fprintf(stderr, "qzisp-sim: %s\n(see qzisp-sim --help)\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string profilePath, dumpDir;
  unsigned long count = 1, baud = 0;
  ChipConfig config;

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool inlineValue = false;
    // Splits "--name=value" only for arguments starting with "--": "--count=3" becomes arg
    // "--count" with value "3", while "-h=1" stays whole and is refused as unknown.
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      inlineValue = true;
    }
    // Takes the inline value if there was one, else consumes the next argument by advancing i.
    // Fails only when the option is the last argument.
    auto next = [&](std::string& out) {
      if (inlineValue) {
        out = value;
        return true;
      }
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      PrintUsage(stdout);
      return 0;
    }
    // --usb takes no value, so "--usb=1" falls through to the unknown-argument error.
    if (arg == "--usb" && !inlineValue) {
      config.Timing.UsbFrames = true;
      continue;
    }
    if (arg == "--version") {
      std::printf("qzisp-sim (QZ-ISP) %s\n", QZISP_VERSION);
      return 0;
    }
    std::string v;
    if (arg != "--profile" && arg != "--count" && arg != "--gen" && arg != "--model" &&
        arg != "--baud" && arg != "--fault" && arg != "--dump-dir" && arg != "--latency" &&
        arg != "--jitter")
      return Usage("unknown argument \"" + arg + "\"");
    // Whatever follows is taken as the value, even another option: "--profile --count" sets the
    // profile path to "--count".
    if (!next(v)) return Usage(arg + " needs a value");
    if (arg == "--profile") {
      profilePath = v;
    } else if (arg == "--count") {
      if (!ParseUint(v, 1, 64, count)) return Usage("--count takes a number from 1 to 64");
    } else if (arg == "--gen") {
      unsigned long gen = 0;
      if (!ParseUint(v, 1, 2, gen)) return Usage("--gen takes 1 or 2");
      config.Generation = static_cast<int>(gen);
    } else if (arg == "--model") {
      if (v.empty() || v.size() > 255) return Usage("--model takes a name of 1 to 255 bytes");
      config.Model = v;
    } else if (arg == "--baud") {
      if (!ParseUint(v, 1, 10000000, baud)) return Usage("--baud takes a rate from 1 to 10000000");
    } else if (arg == "--fault") {
      std::string error;
      if (!ParseFault(v, config.Fault, error)) return Usage(error);
    } else if (arg == "--dump-dir") {
      dumpDir = v;
    } else if (arg == "--latency" || arg == "--jitter") {
      unsigned long ms = 0;
      // "0" is tested on its own because ParseUint is called with a minimum of 1; ms then stays 0.
      if (v != "0" && !ParseUint(v, 1, 10000, ms))
        return Usage(arg + " takes milliseconds, 0 to 10000");
      (arg == "--latency" ? config.Timing.LatencyMs : config.Timing.JitterMs) =
          static_cast<std::uint32_t>(ms);
    }
  }
  // Checked only after the loop, so options may come in any order. A repeated --profile, --count
  // or --dump-dir keeps its last value.
  if (profilePath.empty()) return Usage("--profile FILE is required");
  ApplyModelDescription(config, ProgramDir());

  // Every thread inherits the blocked signals; main collects them below.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);  // a closed terminal ends it cleanly too
  // Blocked before fleet.Start so that every thread it creates inherits the mask. The three
  // signals then reach only the sigwait below, instead of ending the process by their default
  // action before the port lines are removed.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  SimFleet fleet;
  std::string error;
  if (!fleet.Start(config, static_cast<int>(count), static_cast<std::uint32_t>(baud), error)) {
    std::fprintf(stderr, "qzisp-sim: %s\n", error.c_str());
    return 1;
  }
  Profile profile(profilePath);
  const auto paths = fleet.SlavePaths();
  // An empty result means nothing was added and error says why. The numbers line up with paths by
  // index, which the printing and the dump below depend on.
  const auto numbers = AddPortLines(profile, paths, error);
  if (numbers.empty()) {
    std::fprintf(stderr, "qzisp-sim: %s\n", error.c_str());
    return 1;
  }
  for (std::size_t i = 0; i < numbers.size(); ++i)
    std::printf("COM%u=%s,adapter\n", numbers[i], paths[i].c_str());
  std::printf("serving %zu simulated %s chip(s); stop with Ctrl-C\n", numbers.size(),
              config.Generation == 1 ? "ISP_V01" : "ISP_V02");
  // Flushed so that a reader on a pipe gets the port lines before serving begins.
  std::fflush(stdout);

  int sig = 0;
  // A nonzero return is an error, so sigwait is called again. Which of the three signals arrived
  // does not matter.
  while (sigwait(&signals, &sig) != 0) {
  }

  // The servers are stopped before their lines leave the profile. A failure to remove the lines
  // sets status 1 but still lets the dump run.
  fleet.Stop();
  int status = 0;
  if (!RemovePortLines(profile, numbers, paths)) {
    std::fprintf(stderr, "qzisp-sim: cannot remove the port lines from %s\n", profilePath.c_str());
    status = 1;
  }
  if (!dumpDir.empty()) {
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      std::string prefix = "COM" + std::to_string(numbers[i]) + "-";
      // Stopped servers keep their chips for inspection.
      if (!fleet.At(i).WithChip([&](SimChip& c) { return c.Dump(dumpDir, prefix, error); })) {
        std::fprintf(stderr, "qzisp-sim: %s\n", error.c_str());
        status = 1;
      }
    }
  }
  return status;
}
