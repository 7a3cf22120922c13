#pragma once
// Running a program as a whole process for a benchmark: its wall time and exit status, and
// its peak resident memory as /usr/bin/time reports it.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_corpus.h"

extern char** environ;

namespace tessary::bench {

struct Run {
  double seconds = 0;
  double max_rss_mb = 0;  // filled by peak_rss_mb(), not by run_process()
  int status = 0;
};

// Runs argv[0] with these arguments (no shell), its output thrown away.
inline Run run_process(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto t0 = Clock::now();
  pid_t pid = 0;
  Run r;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    r.status = -1;
    return r;
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  r.seconds = seconds_since(t0);
  r.status = status;
  posix_spawn_file_actions_destroy(&actions);
  return r;
}

// Peak resident memory of the process, through /usr/bin/time: the spawned child's own figure
// would count the pages of this big process that it shared until exec.
inline double peak_rss_mb(std::vector<std::string> args) {
  const std::string out = "/tmp/bench-process-run.rss." + std::to_string(getpid());
  args.insert(args.begin(), {"/usr/bin/time", "-f", "%M", "-o", out});
  run_process(args);
  std::ifstream in(out);
  double kb = 0;
  in >> kb;
  std::filesystem::remove(out);
  return kb / 1024.0;
}

// Calls `a(i)` and `b(i)` for each i below n, the two taking turns at going first.
inline void alternate(size_t n, const std::function<void(size_t)>& a,
                      const std::function<void(size_t)>& b) {
  for (size_t i = 0; i < n; ++i) {
    if (i % 2 == 0) {
      a(i);
      b(i);
    } else {
      b(i);
      a(i);
    }
  }
}

// Wall times of one kind of process, their failures and the largest peak memory seen.
struct Series {
  std::vector<double> seconds;
  double max_rss_mb = 0;
  int failures = 0;
  void add(const Run& r) {
    seconds.push_back(r.seconds);
    failures += r.status != 0;
  }
  void add_rss(double mb) { max_rss_mb = std::max(max_rss_mb, mb); }
  double quantile(size_t percent) {
    std::sort(seconds.begin(), seconds.end());
    return seconds.empty() ? 0 : at_percent(seconds, percent);
  }
};

}  // namespace tessary::bench
