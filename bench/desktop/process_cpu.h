// CPU and memory of the desktop program and every process below it, read from
// /proc the way `top` and `smem` see them, for the whole-process benchmarks.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <unordered_set>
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

// Per thread ("process/thread" names), the share of one core used between two
// samples, largest first: where the time of a process goes.
struct ThreadShare {
  std::string name;
  double percent = 0;
};

// One thread's time on a CPU, from /proc/PID/task/TID/schedstat, in
// nanoseconds: a thread's ticks in its stat file round to 10 ms, about what
// a quiet thread uses in a minute.
struct ThreadTime {
  std::string name;  // "process/thread"
  long long ns = 0;
};

inline std::map<pid_t, ThreadTime> thread_times(const TreeSample& sample) {
  std::map<pid_t, ThreadTime> out;
  for (const auto& [pid, process] : sample.processes) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
      const pid_t tid = std::stoi(entry.path().filename().string());
      std::ifstream in(entry.path() / "schedstat");
      long long ns = -1;
      if (!(in >> ns) || ns < 0) continue;
      std::ifstream comm(entry.path() / "comm");
      std::string thread;
      std::getline(comm, thread);
      out[tid] = {process.name + "/" + thread, ns};
    }
  }
  return out;
}

inline double percent_of_core(long long ns, double seconds) { return static_cast<double>(ns) / 1e7 / seconds; }

// What the threads used between the samples, by name, busiest first; a
// thread started in between counts whole, one that ended in between is
// missing (at rest the threads live throughout).
inline std::vector<ThreadShare> busiest_threads(const std::map<pid_t, ThreadTime>& before,
                                                const std::map<pid_t, ThreadTime>& after, double seconds) {
  std::map<std::string, long long> by_name;
  for (const auto& [tid, now] : after) {
    const auto then = before.find(tid);
    const long long used = now.ns - (then != before.end() ? then->second.ns : 0);
    if (used > 0) by_name[now.name] += used;
  }
  std::vector<ThreadShare> out;
  for (const auto& [name, ns] : by_name) out.push_back({name, percent_of_core(ns, seconds)});
  std::sort(out.begin(), out.end(), [](const ThreadShare& a, const ThreadShare& b) { return a.percent > b.percent; });
  return out;
}

struct ProcessMemory {
  std::string name;
  long rssKb = 0;
  long pssKb = 0;
  // Pages no other process maps: unlike PSS, this does not move when another
  // program that shares the libraries starts or ends.
  long privateKb = 0;
};

inline long field_kb(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  }
  return 0;
}

// RSS and PSS of the program and every process below it (WebKit's helpers,
// through bwrap); PSS splits shared pages between the processes that map them,
// so the sum over the tree is what the program costs the machine.
inline std::vector<ProcessMemory> memory_of_tree(pid_t root) {
  std::vector<ProcessMemory> out;
  for (const auto& [pid, process] : sample_tree(root).processes) {
    const std::string base = "/proc/" + std::to_string(pid);
    const std::string rollup = base + "/smaps_rollup";
    ProcessMemory memory{process.name, field_kb(base + "/status", "VmRSS:"), field_kb(rollup, "Pss:"),
                         field_kb(rollup, "Private_Clean:") + field_kb(rollup, "Private_Dirty:")};
    if (memory.rssKb > 0) out.push_back(memory);
  }
  return out;
}

// The memory the tree holds with every physical page counted once, however
// many of its processes map it and whatever other programs share it: unlike
// PSS, this does not fall when another WebKit program happens to run on the
// machine. Reads /proc/PID/pagemap (page frame numbers need root); 0 when
// they cannot be read.
inline long tree_unique_kb(pid_t root) {
  std::unordered_set<std::uint64_t> frames;
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  for (const auto& [pid, process] : sample_tree(root).processes) {
    const std::string base = "/proc/" + std::to_string(pid);
    std::ifstream smaps(base + "/smaps");
    const int pagemap = ::open((base + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    if (pagemap < 0) continue;
    std::uint64_t start = 0, end = 0;
    std::vector<std::uint64_t> entries;
    for (std::string line; std::getline(smaps, line);) {
      unsigned long long low = 0, high = 0;
      if (std::sscanf(line.c_str(), "%llx-%llx ", &low, &high) == 2) {
        start = low;
        end = high;
        continue;
      }
      if (line.rfind("Rss:", 0) != 0 || std::strtol(line.c_str() + 4, nullptr, 10) == 0) continue;
      entries.assign((end - start) / page, 0);
      const ssize_t got = ::pread(pagemap, entries.data(), entries.size() * sizeof(std::uint64_t),
                                  static_cast<off_t>(start / page * sizeof(std::uint64_t)));
      const std::size_t count = got > 0 ? static_cast<std::size_t>(got) / sizeof(std::uint64_t) : 0;
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t frame = entries[i] & ((std::uint64_t{1} << 55) - 1);
        if ((entries[i] >> 63) != 0 && frame != 0) frames.insert(frame);
      }
    }
    ::close(pagemap);
  }
  return static_cast<long>(frames.size() * page / 1024);
}

}  // namespace kinetta::e2e
