#pragma once
// What the benchmarks over the real corpora share: reading the gzip JSONL corpora and the
// query list under the shared data directory, the clock, percentiles of sorted timings, and
// the FTS5 query that SQLite is given for one of ours.

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessary::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// "<data>/ideas-debian-<name>.jsonl.gz", the corpus called `name` ("64k", "500k").
inline std::string corpus_path(const std::string& data, const std::string& name) {
  return data + "/ideas-debian-" + name + ".jsonl.gz";
}

// The corpora a run asks for by name: "64k", "500k", or "all" for both, the smaller first.
inline std::vector<std::string> chosen_corpora(const std::string& which) {
  std::vector<std::string> names;
  for (const char* name : {"64k", "500k"}) {
    if (which == "all" || which == name) names.emplace_back(name);
  }
  return names;
}

// Calls `line` with every line of a gzip (or plain) file, without its line feed; a last line
// without one still counts. False when the file cannot be opened.
inline bool read_gz_lines(const std::string& path,
                          const std::function<void(std::string_view)>& line) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return false;
  gzbuffer(f, 1 << 20);
  std::string pending;
  std::vector<char> buf(1 << 20);
  int n;
  while ((n = gzread(f, buf.data(), static_cast<unsigned>(buf.size()))) > 0) {
    pending.append(buf.data(), static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      line(std::string_view(pending).substr(start, nl - start));
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) line(pending);
  gzclose(f);
  return true;
}

// Calls `idea` with every line of a JSONL corpus whose "type" is "idea", parsed. False when
// the file cannot be opened.
inline bool for_each_idea(const std::string& path,
                          const std::function<void(const nlohmann::json&)>& idea) {
  return read_gz_lines(path, [&](std::string_view line) {
    if (line.empty()) return;
    const auto j = nlohmann::json::parse(line);
    if (j.value("type", "") == "idea") idea(j);
  });
}

// The queries of "<data>/queries-debian.txt", one a line, blank lines skipped. None when the
// file is absent or empty, and then a line "<bench>: ... not found, skipping" on standard
// output, so that a machine without the corpora runs the bench to an empty end.
inline std::vector<std::string> read_queries(const std::string& data, const char* bench) {
  std::vector<std::string> queries;
  std::ifstream in(data + "/queries-debian.txt");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) queries.push_back(line);
  }
  if (queries.empty())
    std::printf("%s: %s/queries-debian.txt not found, skipping\n", bench, data.c_str());
  return queries;
}

// The value `percent` of the way up a sorted, non-empty list: 50 the median (the upper one
// of an even count), 99 the 99th percentile.
inline double at_percent(const std::vector<double>& sorted, size_t percent) {
  return sorted[std::min(sorted.size() - 1, sorted.size() * percent / 100)];
}

// The FTS5 match expression of a query: every space-separated word as a quoted string, joined
// with OR, so that any word may match as in BM25.
inline std::string fts5_any_word(std::string_view query) {
  std::string match;
  size_t start = 0;
  while (start < query.size()) {
    size_t end = query.find(' ', start);
    if (end == std::string_view::npos) end = query.size();
    if (end > start) {
      if (!match.empty()) match += " OR ";
      match += '"';
      for (char c : query.substr(start, end - start)) {
        if (c == '"') match += '"';
        match += c;
      }
      match += '"';
    }
    start = end + 1;
  }
  return match;
}

}  // namespace tessary::bench
