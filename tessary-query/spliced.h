#pragma once
// A column laid out as runs: slices of an existing column, referred to rather than copied,
// and new elements, in order. What grows a large column by a little without a copy of it:
// a writer hands the runs on one by one.

#include <cstdint>
#include <span>
#include <vector>

namespace tessary::query {

template <typename T>
class Spliced {
 public:
  Spliced() = default;
  explicit Spliced(std::span<const T> old) : old_(old) {}
  // New elements given up front, taken into runs in their order by take().
  Spliced(std::span<const T> old, std::vector<T> fresh) : old_(old), fresh_(std::move(fresh)) {}

  uint64_t size() const { return size_; }
  // Elements [begin, end) of the existing column next.
  void keep(uint64_t begin, uint64_t end) {
    if (begin == end) return;
    if (!runs_.empty() && runs_.back().old && runs_.back().end == begin) {
      runs_.back().end = end;
    } else {
      runs_.push_back({true, begin, end});
    }
    size_ += end - begin;
  }
  // The next `n` of the elements given up front.
  void take(uint64_t n) {
    if (n == 0) return;
    if (!runs_.empty() && !runs_.back().old && runs_.back().end == taken_) {
      runs_.back().end = taken_ + n;
    } else {
      runs_.push_back({false, taken_, taken_ + n});
    }
    taken_ += n;
    size_ += n;
  }
  std::span<const T> fresh() const { return fresh_; }
  // New elements after the others (not for a column whose elements were given up front).
  void add(const T& v) {
    extend_fresh(1);
    fresh_.push_back(v);
  }
  void add(std::span<const T> v) {
    if (v.empty()) return;
    extend_fresh(v.size());
    fresh_.insert(fresh_.end(), v.begin(), v.end());
  }
  // f(std::span<const T>) for every run in order.
  template <typename F>
  void for_each_run(F&& f) const {
    for (const Run& r : runs_) {
      f(r.old ? old_.subspan(r.begin, r.end - r.begin)
              : std::span<const T>(fresh_).subspan(r.begin, r.end - r.begin));
    }
  }
  std::vector<T> gathered() const {
    std::vector<T> out;
    out.reserve(size_);
    for_each_run([&](std::span<const T> run) { out.insert(out.end(), run.begin(), run.end()); });
    return out;
  }

 private:
  struct Run {
    bool old;
    uint64_t begin, end;
  };
  void extend_fresh(uint64_t n) {
    const uint64_t at = fresh_.size();
    if (!runs_.empty() && !runs_.back().old && runs_.back().end == at) {
      runs_.back().end = at + n;
    } else {
      runs_.push_back({false, at, at + n});
    }
    size_ += n;
  }

  std::span<const T> old_;
  std::vector<T> fresh_;
  std::vector<Run> runs_;
  uint64_t size_ = 0;
  uint64_t taken_ = 0;
};

}  // namespace tessary::query
