/*
 * Runs a set of SimServer chips, each behind its own pseudo-terminal, and records their terminal
 * paths in a profile's Ports section so the program can find them. Start appends servers to
 * servers_, and SlavePaths and Entries read them back in that same order. AddPortLines writes the
 * profile lines and RemovePortLines later takes them out, both pairing numbers[i] with paths[i].
 */
#include "sim/sim_fleet.h"

#include <algorithm>

#include "core/common/profile.h"

namespace qzisp::sim {

bool SimFleet::Start(const ChipConfig& config, int count, std::uint32_t lineBaud,
                     std::string& error) {
  // Chips stopped before are kept only until the fleet starts again: their
  // terminal names are free, and may already belong to another process.
  std::erase_if(servers_, [](const std::unique_ptr<SimServer>& s) { return !s->Serving(); });
  for (int i = 0; i < count; ++i) {
    auto server = std::make_unique<SimServer>(config, lineBaud);
    // If one chip fails, the whole fleet is undone: every server, including those started by
    // earlier calls, is stopped and dropped, so a false return leaves the fleet empty.
    if (!server->Start(error)) {
      Stop();
      servers_.clear();
      return false;
    }
    servers_.push_back(std::move(server));
  }
  return true;
}

void SimFleet::Stop() {
  for (auto& s : servers_) s->Stop();
}

std::vector<std::string> SimFleet::SlavePaths() const {
  std::vector<std::string> paths;
  for (const auto& s : servers_) paths.push_back(s->SlavePath());
  return paths;
}

// Pairs chips with numbers by index and stops at the shorter list; for example, three chips and
// numbers {4, 7} give two entries, COM4 for chip 0 and COM7 for chip 1.
std::vector<PortEntry> SimFleet::Entries(const std::vector<std::uint32_t>& numbers) const {
  std::vector<PortEntry> out;
  for (std::size_t i = 0; i < servers_.size() && i < numbers.size(); ++i)
    out.push_back({numbers[i], servers_[i]->SlavePath(), true});
  return out;
}

std::vector<std::uint32_t> AddPortLines(Profile& profile, const std::vector<std::string>& paths,
                                        std::string& error) {
  std::vector<std::uint32_t> used = UsedPortNumbers(profile);
  std::vector<std::uint32_t> numbers;
  std::vector<Profile::Change> changes;
  std::uint32_t n = 1;
  for (const auto& path : paths) {
    while (n <= 1024 && std::find(used.begin(), used.end(), n) != used.end()) ++n;
    // Past 1024 nothing has been written yet, because the changes are applied only after the loop,
    // so the profile stays untouched.
    if (n > 1024) {
      error = "no free COM number left in " + profile.Path();
      return {};
    }
    numbers.push_back(n);
    changes.push_back({kPortsSection, PortsKey(n), PortsValue({n, path, true})});
    used.push_back(n);
  }
  // All lines go out in one Apply call, so either every number is written or the call fails.
  if (!profile.Apply(changes)) {
    error = "cannot write " + profile.Path();
    return {};
  }
  return numbers;
}

bool RemovePortLines(Profile& profile, const std::vector<std::uint32_t>& numbers,
                     const std::vector<std::string>& paths) {
  std::vector<Profile::Change> changes;
  // A line is removed only while both its number and its path still match a pair that was written;
  // a line pointed at another path meanwhile stays. With nothing to remove, the function returns
  // true without writing.
  for (const auto& [key, value] : profile.GetSection(kPortsSection)) {
    auto e = ParsePortsLine(key, value);
    if (!e) continue;
    for (std::size_t i = 0; i < numbers.size() && i < paths.size(); ++i)
      if (e->Port == numbers[i] && e->DevicePath == paths[i])
        changes.push_back({kPortsSection, key, std::nullopt});
  }
  return changes.empty() || profile.Apply(changes);
}

}  // namespace qzisp::sim
