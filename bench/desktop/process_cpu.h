// CPU of the desktop program and every process below it, read from /proc the
// way `top` sees it, for the whole-process benchmarks.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kinetta::e2e {

using Clock = std::chrono::steady_clock;

struct ProcessTicks {
  std::string name;
  long ticks = 0;  // user + system, in clock ticks
};

struct TreeSample {
  Clock::time_point at;
  std::map<pid_t, ProcessTicks> processes;
};

// Parent and CPU ticks from /proc/PID/stat (the name may hold spaces: parse after the last ')').
inline bool read_stat(pid_t pid, pid_t& parent, long& ticks) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(text.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  // After the name: state(0) ppid(1) ... utime(11) stime(12).
  if (fields.size() < 13) return false;
  parent = std::stoi(fields[1]);
  ticks = std::stol(fields[11]) + std::stol(fields[12]);
  return true;
}

inline std::string name_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string line;
  std::getline(in, line);
  return line;
}

inline TreeSample sample_tree(pid_t root) {
  std::map<pid_t, pid_t> parents;
  std::map<pid_t, long> ticks;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    pid_t parent = 0;
    long used = 0;
    if (read_stat(pid, parent, used)) {
      parents[pid] = parent;
      ticks[pid] = used;
    }
  }
  TreeSample sample{Clock::now(), {}};
  std::vector<pid_t> tree = {root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, parent] : parents) {
      if (parent == tree[i]) tree.push_back(pid);
    }
  }
  for (pid_t pid : tree) {
    if (ticks.contains(pid)) sample.processes[pid] = {name_of(pid), ticks[pid]};
  }
  return sample;
}

// Per process name, the share of one core used between two samples (100 = one core).
inline std::map<std::string, double> cpu_between(const TreeSample& before, const TreeSample& after) {
  const double seconds = std::chrono::duration<double>(after.at - before.at).count();
  const double per_tick = 100.0 / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
  std::map<std::string, double> out;
  for (const auto& [pid, now] : after.processes) {
    const auto then = before.processes.find(pid);
    const long used = now.ticks - (then != before.processes.end() ? then->second.ticks : 0);
    out[now.name] += static_cast<double>(used) * per_tick;
  }
  return out;
}

}  // namespace kinetta::e2e
