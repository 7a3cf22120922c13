// One idea naming n entities, written into an in-memory store: `add_idea` (which reads the
// idea's mentions once) against the same write made name by name with `link` (which asks the
// graph for the idea's mentions on every call, as add_idea once did). Each contender writes
// into a fresh store; the order of the two rotates from size to size. Prints seconds and
// microseconds per name, and the ratio link / add_idea.
//
//   entity_fanout_bench [max_n]   (default 64000; the link path stops at 32000)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tessary-store/tessary_store.h"

namespace {

using tessary::store::IdeaWrite;
using tessary::store::TessaryStore;

IdeaWrite idea_with(size_t n) {
  IdeaWrite w;
  w.statement = "One idea about many things";
  for (size_t i = 0; i < n; ++i) w.entities.push_back("entity " + std::to_string(i));
  return w;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double with_add_idea(const IdeaWrite& w) {
  auto store = TessaryStore::memory();
  auto start = std::chrono::steady_clock::now();
  store->add_idea("m", w).value();
  return seconds_since(start);
}

double with_link(const IdeaWrite& w) {
  auto store = TessaryStore::memory();
  IdeaWrite bare = w;
  bare.entities.clear();
  auto start = std::chrono::steady_clock::now();
  std::string key = store->add_idea("m", bare).value();
  for (const std::string& name : w.entities) {
    store->link(key, store->canonical_entity(name).value()).value();
  }
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t max_n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64000;
  std::printf("%8s  %12s %10s  %12s %10s  %8s\n", "names", "add_idea s", "us/name", "link s",
              "us/name", "ratio");
  bool link_first = false;
  for (size_t n = 1000; n <= max_n; n *= 2) {
    IdeaWrite w = idea_with(n);
    const bool run_link = n <= 32000;
    double fast = 0, slow = 0;
    if (link_first && run_link) slow = with_link(w);
    fast = with_add_idea(w);
    if (!link_first && run_link) slow = with_link(w);
    link_first = !link_first;
    if (run_link) {
      std::printf("%8zu  %12.3f %10.2f  %12.3f %10.2f  %7.1fx\n", n, fast, fast * 1e6 / n, slow,
                  slow * 1e6 / n, slow / fast);
    } else {
      std::printf("%8zu  %12.3f %10.2f  %12s %10s  %8s\n", n, fast, fast * 1e6 / n, "-", "-", "-");
    }
  }
  return 0;
}
