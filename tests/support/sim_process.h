#pragma once
// qzisp-sim as a process of its own, its standard output on a pipe: the
// chips' "COM<n>=<pseudo-terminal>,adapter" lines, then "serving N".
// Killed when the object goes, unless Finish() stopped it first.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

extern char** environ;

namespace qzisp::test {

// The serial numbers the simulated chips of a `qzisp-cli --sim` run hold,
// from the check it prints at its end, in the order printed.
inline std::vector<std::string> SimChipSerials(const std::string& out) {
  std::vector<std::string> serials;
  const std::regex chip("COM1\\d\\d +code matches  SN (\\w{16})");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), chip); it != std::sregex_iterator();
       ++it)
    serials.push_back((*it)[1]);
  return serials;
}

class SimProcess {
 public:
  // args: qzisp-sim's options, without the program.
  explicit SimProcess(std::vector<std::string> args) {
    const std::string sim = std::string(QZISP_BIN_DIR) + "/qzisp-sim";
    args.insert(args.begin(), sim);
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, sim.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    out_ = ::fdopen(fds[0], "r");
  }
  ~SimProcess() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out_) std::fclose(out_);
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // The next line of its output, "" at its end.
  std::string Line() {
    char buf[512];
    if (!out_ || !std::fgets(buf, sizeof buf, out_)) return {};
    return buf;
  }
  // The port number of the next chip line ("COM<n>=..."), "" when the next
  // line is none.
  std::string Port() {
    const std::string text = Line();
    const auto eq = text.find('=');
    return text.rfind("COM", 0) == 0 && eq != std::string::npos ? text.substr(3, eq - 3)
                                                                : std::string();
  }
  // Exit status, or -1.
  int Wait() {
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Stops it as Ctrl-C would (it then writes its dumps); true on a clean stop.
  bool Finish() {
    if (pid <= 0 || ::kill(pid, SIGTERM) != 0) return false;
    return Wait() == 0;
  }

  pid_t pid = -1;

 private:
  FILE* out_ = nullptr;
};

}  // namespace qzisp::test
