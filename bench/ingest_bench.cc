// `tessary ingest` of a JSON Lines corpus as a whole process, against writing the same records
// as raw log frames: the frames of the log that ingest wrote, framed again (checksum and
// header) and appended one write per frame with the store's forcing policy (fsync after every
// 100th frame), which is the least any writer of that log can do. Rounds alternate which of
// the two runs first. Reads the Debian corpus of ../shared/data and skips when it is absent.
//
//   ingest_bench [--corpus FILE.jsonl.gz] [--rounds R] [--tessary PATH] [--dir DIR]
// (--dir: where the two runs write, a fresh temporary directory by default; removed after)
//
// Prints, per round and as medians: wall seconds of each, their ratio, the ingest's user and
// system CPU per idea, and its peak RSS against the size of the log it wrote.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ostrune/wal_format.h"
#include "ostrune/wal_reader.h"
#include "tessary-base/crc32c.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kSyncEvery = 100;  // the store's SyncMode::every_n(100)

struct IngestRun {
  double wall = 0, user = 0, sys = 0;
  long peak_kib = 0;
  uint64_t ideas = 0;
  uint64_t log_bytes = 0;
};

double seconds_of(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Runs the tool as a child into a fresh directory; its report line gives the idea count.
IngestRun run_ingest(const std::string& tool, const fs::path& corpus, const fs::path& dir) {
  fs::remove_all(dir);
  int out[2];
  if (::pipe(out) != 0) std::perror("pipe"), std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string tool_arg = tool, dir_arg = dir.string(), corpus_arg = corpus.string();
  char* argv[] = {tool_arg.data(), const_cast<char*>("ingest"), dir_arg.data(), corpus_arg.data(),
                  nullptr};
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", tool.c_str());
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string report;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) report.append(buf, n);
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  IngestRun r;
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "ingest failed: %s\n", report.c_str());
    std::exit(1);
  }
  r.user = seconds_of(usage.ru_utime);
  r.sys = seconds_of(usage.ru_stime);
  r.peak_kib = usage.ru_maxrss;
  // "ingested FILE: M media (M new), N ideas (N new) in S s"
  const size_t ideas_at = report.rfind(" ideas (");
  const size_t from = report.rfind(", ", ideas_at);
  if (ideas_at != std::string::npos && from != std::string::npos) {
    r.ideas = std::stoull(report.substr(from + 2, ideas_at - from - 2));
  }
  r.log_bytes = fs::file_size(dir / "ostrune.wal");
  return r;
}

// The payloads of every frame of a log, in order.
std::vector<std::vector<uint8_t>> frames_of(const fs::path& wal) {
  std::vector<std::vector<uint8_t>> frames;
  auto scanned = ostrune::scan_frames(wal, [&](uint64_t, std::span<const uint8_t> payload) {
    frames.emplace_back(payload.begin(), payload.end());
    return true;
  });
  if (!scanned) std::fprintf(stderr, "cannot read %s\n", wal.c_str()), std::exit(1);
  return frames;
}

// Frames each payload and appends it with one write, forcing every kSyncEvery-th frame and
// once at the end, as the store's log does.
double write_raw(const std::vector<std::vector<uint8_t>>& frames, const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  const auto started = std::chrono::steady_clock::now();
  int fd = ::open((dir / "raw.wal").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) std::perror("open"), std::exit(1);
  std::vector<uint8_t> buffer;
  uint64_t lsn = 0;
  for (const auto& payload : frames) {
    uint8_t header[ostrune::kFrameHeaderSize];
    ostrune::encode_frame_header(
        {static_cast<uint32_t>(payload.size()), tessary::base::crc32c(payload), ++lsn}, header);
    buffer.assign(header, header + sizeof header);
    buffer.insert(buffer.end(), payload.begin(), payload.end());
    if (::write(fd, buffer.data(), buffer.size()) != static_cast<ssize_t>(buffer.size())) {
      std::perror("write"), std::exit(1);
    }
    if (lsn % kSyncEvery == 0) ::fsync(fd);
  }
  ::fsync(fd);
  ::close(fd);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  fs::path corpus = fs::path(TESSARY_SHARED_DATA) / "ideas-debian-64k.jsonl.gz";
  std::string tool = TESSARY_TOOL;
  fs::path base = fs::temp_directory_path() / ("ingest_bench." + std::to_string(::getpid()));
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--corpus") {
      corpus = argv[i + 1];
    } else if (flag == "--rounds") {
      rounds = std::max(1, std::atoi(argv[i + 1]));
    } else if (flag == "--tessary") {
      tool = argv[i + 1];
    } else if (flag == "--dir") {
      base = argv[i + 1];
    } else {
      std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
      return 2;
    }
  }
  if (!fs::exists(corpus)) {
    std::printf("skipped: %s is absent\n", corpus.c_str());
    return 0;
  }
  const fs::path store = base / "store", raw = base / "raw";
  // A first ingest warms the page cache and gives the frames the raw writer appends.
  const IngestRun warm = run_ingest(tool, corpus, store);
  const auto frames = frames_of(store / "ostrune.wal");
  std::printf("%s: %llu ideas, %zu frames, log %.1f MB\n", corpus.filename().c_str(),
              static_cast<unsigned long long>(warm.ideas), frames.size(), warm.log_bytes / 1e6);
  std::printf(
      "round  first   ingest s   raw s   ratio   user us/idea  sys us/idea  peak RSS MB  "
      "RSS/log\n");
  std::vector<double> ingest_s, raw_s, ratio, user_us, sys_us, rss_ratio;
  long peak_kib = 0;
  for (int round = 0; round < rounds; ++round) {
    IngestRun in;
    double r = 0;
    if (round % 2 == 0) {
      r = write_raw(frames, raw);
      in = run_ingest(tool, corpus, store);
    } else {
      in = run_ingest(tool, corpus, store);
      r = write_raw(frames, raw);
    }
    const double ideas = static_cast<double>(std::max<uint64_t>(in.ideas, 1));
    ingest_s.push_back(in.wall);
    raw_s.push_back(r);
    ratio.push_back(in.wall / r);
    user_us.push_back(in.user / ideas * 1e6);
    sys_us.push_back(in.sys / ideas * 1e6);
    rss_ratio.push_back(in.peak_kib * 1024.0 / static_cast<double>(in.log_bytes));
    peak_kib = std::max(peak_kib, in.peak_kib);
    std::printf("%5d  %-6s %9.2f %7.2f %7.2f %13.1f %12.1f %12.1f %8.2f\n", round,
                round % 2 == 0 ? "raw" : "ingest", in.wall, r, ratio.back(), user_us.back(),
                sys_us.back(), in.peak_kib / 1024.0, rss_ratio.back());
  }
  std::printf("median        %9.2f %7.2f %7.2f %13.1f %12.1f %12s %8.2f\n", median(ingest_s),
              median(raw_s), median(ratio), median(user_us), median(sys_us), "", median(rss_ratio));
  fs::remove_all(base);
  return 0;
}
